#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// "/"-separated paths, lexically: the same rules serve a file's path and a
// URL's path or an object key, and no call looks at a file system.
namespace platform::path {

// Lexical cleaning of a "/"-separated path: repeated slashes folded, "."
// dropped, each ".." removed with the element before it, ".." right after
// the root dropped, a trailing slash removed; "" cleans to ".". A relative
// path keeps the leading ".." elements that have nothing left to remove.
std::string Clean(std::string_view p);

// The elements joined with "/" and cleaned; empty elements are skipped, and
// when all are empty the result is "".
std::string Join(std::initializer_list<std::string_view> elems);

// What stands before the last slash of p: "." where there is none, "/" for
// an element right below the root. A trailing slash is not dropped first.
std::string Parent(std::string_view p);

// What stands after the last slash of p, all of p where there is none. A
// trailing slash is not dropped first, so "a/" has an empty last element.
std::string_view Base(std::string_view p);

}  // namespace platform::path
