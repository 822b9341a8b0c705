// A stand-in for one Tencent COS bucket, for tests: the signed XML API on the
// bucket host (GET Object, create-only PUT Object, PUT Object acl) with real
// signature checks, anonymous reads on the bucket and public hosts, a request
// log and injected faults, all controlled over a plain-HTTP port on loopback.
//
//   cos-emulator --cert PEM --key PEM --secret-id ID --secret-key KEY
//                --bucket-host H --public-host H [--public-prefix /P]
//                [--redirect-host H] [--site-host H] [--listen 127.0.0.1:443]
//                [--admin 127.0.0.1:0] [--ready-file PATH]
//                [--clock-offset SECONDS]
//
// Once both ports listen, the admin port number is written to the ready file.
#include "tools/cos-emulator/server.hpp"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

bool splitAddress(const std::string& s, std::string& host, int& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  host = s.substr(0, colon);
  try {
    port = std::stoi(s.substr(colon + 1));
  } catch (...) {
    return false;
  }
  return port >= 0 && port < 65536;
}

int usage() {
  std::fputs(
      "usage: cos-emulator --cert PEM --key PEM --secret-id ID --secret-key "
      "KEY "
      "--bucket-host H --public-host H [--public-prefix /P] [--redirect-host "
      "H] [--site-host H] "
      "[--listen ADDR:PORT] [--admin ADDR:PORT] [--ready-file PATH] "
      "[--clock-offset SECONDS]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt{{"--listen", "127.0.0.1:443"},
                                         {"--admin", "127.0.0.1:0"}};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    opt[name] = argv[++i];
  }
  for (const char* need : {"--cert", "--key", "--secret-id", "--secret-key",
                           "--bucket-host", "--public-host"}) {
    if (opt[need].empty()) return usage();
  }
  std::string listenHost, adminHost;
  int listenPort = 0, adminPort = 0;
  if (!splitAddress(opt["--listen"], listenHost, listenPort) ||
      !splitAddress(opt["--admin"], adminHost, adminPort)) {
    return usage();
  }

  emulator::Config config;
  config.bucketHost = opt["--bucket-host"];
  config.publicHost = opt["--public-host"];
  config.publicPrefix = opt["--public-prefix"];
  config.redirectHost = opt["--redirect-host"];
  config.siteHost = opt["--site-host"];
  config.clockOffset = std::strtoll(opt["--clock-offset"].c_str(), nullptr, 10);
  // Hosts are compared with the Host header as sent, which includes a port
  // other than 443.
  if (listenPort != 443) {
    config.bucketHost += ":" + std::to_string(listenPort);
    config.publicHost += ":" + std::to_string(listenPort);
    if (!config.redirectHost.empty()) {
      config.redirectHost += ":" + std::to_string(listenPort);
    }
    if (!config.siteHost.empty()) {
      config.siteHost += ":" + std::to_string(listenPort);
    }
  }
  config.keys[opt["--secret-id"]] = opt["--secret-key"];
  emulator::Emulator emu(config);

  httplib::SSLServer tls(opt["--cert"].c_str(), opt["--key"].c_str());
  if (!tls.is_valid()) {
    std::fputs("cos-emulator: cannot load the certificate or key\n", stderr);
    return 1;
  }
  auto serve = [&emu](const httplib::Request& req, httplib::Response& res) {
    emu.serve(req, res);
  };
  const char* any = R"([\s\S]*)";
  tls.Get(any, serve).Put(any, serve).Post(any, serve).Delete(any, serve);
  tls.Patch(any, serve).Options(any, serve);
  tls.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) {
        if (res.has_header("X-Emulator-Drop-Content-Type")) {
          res.headers.erase("X-Emulator-Drop-Content-Type");
          res.headers.erase("Content-Type");
        }
      });

  // Headers and body go out in separate writes; without this, Nagle holds
  // the body back until the client's delayed acknowledgement, 40 ms a request.
  tls.set_tcp_nodelay(true);

  httplib::Server control;
  control.set_tcp_nodelay(true);
  auto admin = [&emu](const httplib::Request& req, httplib::Response& res) {
    emu.admin(req, res);
  };
  control.Get(any, admin).Put(any, admin).Post(any, admin).Delete(any, admin);

  if (!tls.bind_to_port(listenHost.c_str(), listenPort)) {
    std::fprintf(stderr, "cos-emulator: cannot listen on %s\n",
                 opt["--listen"].c_str());
    return 1;
  }
  adminPort =
      adminPort == 0
          ? control.bind_to_any_port(adminHost.c_str())
          : (control.bind_to_port(adminHost.c_str(), adminPort) ? adminPort
                                                                : -1);
  if (adminPort <= 0) {
    std::fprintf(stderr, "cos-emulator: cannot listen on %s\n",
                 opt["--admin"].c_str());
    return 1;
  }
  std::thread controlThread([&control] { control.listen_after_bind(); });
  if (!opt["--ready-file"].empty()) {
    const std::string tmp = opt["--ready-file"] + ".tmp";
    std::ofstream(tmp) << adminPort << "\n";
    std::rename(tmp.c_str(), opt["--ready-file"].c_str());
  }
  std::fprintf(stderr, "cos-emulator: listening on %s, admin port %d\n",
               opt["--listen"].c_str(), adminPort);
  tls.listen_after_bind();
  control.stop();
  controlThread.join();
  return 0;
}
