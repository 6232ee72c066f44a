#pragma once
// A real HTTPS server on 127.0.0.1 for the network tests (tests/support/https_server.py),
// with a certificate from the test authority that tests/testbed makes at configure time.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace tf::test {

// The folder of the test authority, server certificate and release key (build tree only).
std::filesystem::path testbed_dir();
// The test authority's certificate, for HttpOptions::extra_ca_file.
std::string testbed_ca_file();

class HttpsServer {
 public:
  // Starts the server on `port` (0: any free port) serving the files of its own temporary
  // root folder; waits (at most 10 s) until it listens. Throws when it cannot start.
  explicit HttpsServer(int port = 0);
  // Stops and reaps the server.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::filesystem::path& root() const { return root_; }

  // Puts a file into the served root.
  void put(const std::string& name, const std::string& content) const;
  void put_copy(const std::string& name, const std::filesystem::path& from) const;
  // Replaces the per-path behaviours (see https_server.py).
  void routes(const Json& routes) const;
  // Every request so far, oldest first: {"path": path with query, "ua": user agent}.
  std::vector<Json> requests() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Holds an exclusive lock on the testbed's fixed port for the scope, so that tests which run
// the testbed host (whose engine sources name that port) never overlap.
class TestbedPortLock {
 public:
  TestbedPortLock();
  ~TestbedPortLock();
  TestbedPortLock(const TestbedPortLock&) = delete;
  TestbedPortLock& operator=(const TestbedPortLock&) = delete;

 private:
  int fd_ = -1;
};

// The fixed port that the testbed host's engine sources and manifest address name.
int testbed_port();

}  // namespace tf::test
