// A client of the MySQL 8 front on Debian's Go MySQL driver, for the front's
// tests: it logs in with the DSN in FRONT_DSN (the driver's own
// caching_sha2_password code, not MariaDB Connector/C), runs the query given
// as its argument and prints the first column of the first row. An error
// prints "ERROR" and the server's error number, or the driver's text.
package main

import (
	"database/sql"
	"fmt"
	"os"

	"github.com/go-sql-driver/mysql"
)

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: mysql8-front-goclient QUERY")
		os.Exit(2)
	}
	db, err := sql.Open("mysql", os.Getenv("FRONT_DSN"))
	if err != nil {
		fmt.Println("ERROR dsn")
		os.Exit(1)
	}
	defer db.Close()
	var v string
	if err := db.QueryRow(os.Args[1]).Scan(&v); err != nil {
		if me, ok := err.(*mysql.MySQLError); ok {
			fmt.Printf("ERROR %d\n", me.Number)
		} else {
			fmt.Printf("ERROR %v\n", err)
		}
		os.Exit(1)
	}
	fmt.Println(v)
}
