// tallyglass-ws-test-server: a WebSocket alert server stand-in for end-to-end tests and the demo.
// Every client that connects gets the lines of a file as text frames, one per interval; the
// connection then stays open and pings are answered. With --tls it serves wss with a certificate
// authority made at start, written to --ca-file for the client to trust.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ws_test_server.hpp"

int main(int argc, char** argv) {
  CLI::App app{"WebSocket test server for Tallyglass"};
  std::uint16_t port = 0;
  bool tls = false;
  std::string ca_file;
  std::string lines_file;
  int interval_ms = 0;
  app.add_option("-p,--port", port, "Port on 127.0.0.1 (0: any free port)");
  app.add_flag("--tls", tls, "Serve wss with a certificate made at start");
  app.add_option("--ca-file", ca_file,
                 "With --tls: where to write the certificate authority (PEM)");
  app.add_option("-f,--lines", lines_file, "File whose lines go to every client as text frames")
      ->check(CLI::ExistingFile);
  app.add_option("-i,--interval-ms", interval_ms, "Pause before each line, in milliseconds")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  tallyglass_test::WsTestServerOptions options;
  options.port = port;
  options.greeting_interval = std::chrono::milliseconds(interval_ms);
  if (!lines_file.empty()) {
    std::ifstream in(lines_file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) options.greeting.push_back(line);
    }
  }
  if (tls) {
    options.tls = tallyglass_test::make_test_certificates();
    if (!ca_file.empty()) {
      std::ofstream out(ca_file, std::ios::trunc);
      out << options.tls->ca_pem;
      if (!out) {
        std::cerr << "cannot write " << ca_file << "\n";
        return 1;
      }
    }
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts

  tallyglass_test::WsTestServer server(std::move(options));
  std::cout << "listening on " << server.url() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
