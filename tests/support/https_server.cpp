/*
 * Runs a Python HTTPS server as a child process and learns its port from the first line it prints.
 * After that the two sides talk only through a temporary folder: files and routes.json go in, and
 * the request log comes back as one JSON value per line. The port lock is independent of the
 * server object and works across processes through a lock file.
 */
#include "support/https_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tf::test {

fs::path testbed_dir() {
  return TONEFOLD_TESTBED_DIR;
}
std::string testbed_ca_file() {
  return (testbed_dir() / "ca.pem").string();
}
int testbed_port() {
  return TONEFOLD_TESTBED_PORT;
}

namespace {

// The pid keeps test processes apart and the counter keeps servers within one process apart, as in
// "tfd-https-4242-1" and "tfd-https-4242-2". A folder left by an earlier process with the same pid
// is removed first.
fs::path make_root() {
  static int counter = 0;
  fs::path p = fs::temp_directory_path() /
               ("tfd-https-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  fs::remove_all(p);
  fs::create_directories(p / "files");
  return p;
}

}  // namespace

HttpsServer::HttpsServer(int port) {
  fs::path base = make_root();
  root_ = base / "files";
  log_ = base / "requests.log";
  // Created up front so that the log exists before the first request.
  write_file(log_, "");

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string script = std::string(TONEFOLD_SOURCE_DIR) + "/tests/support/https_server.py";
  std::vector<std::string> args = {"python3", script,
                                   "--cert",  (testbed_dir() / "server.pem").string(),
                                   "--key",   (testbed_dir() / "server.key").string(),
                                   "--root",  root_.string(),
                                   "--log",   log_.string(),
                                   "--port",  std::to_string(port)};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete here and outlive the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Debian's own interpreter when it is there: it starts much faster than a shim on PATH.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  int rc = posix_spawnp(&pid_, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the test server");
  }

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Short polls let the loop look at the deadline again while the server is silent.
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of output before a newline means the server gave up, so there is no point in waiting out
    // the 10 seconds.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // "43817\n" gives 43817; empty or non-numeric text gives 0, which counts as a failed start.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the test server did not start");
  }
}

HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  // The parent holds both the served files and the log. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  fs::remove_all(root_.parent_path(), ignored);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::put(const std::string& name, const std::string& content) const {
  // A name may contain folders: "a/b.bin" needs "a" below the root first.
  fs::create_directories((root_ / name).parent_path());
  write_file(root_ / name, content);
}

void HttpsServer::put_copy(const std::string& name, const fs::path& from) const {
  fs::create_directories((root_ / name).parent_path());
  fs::copy_file(from, root_ / name, fs::copy_options::overwrite_existing);
}

void HttpsServer::routes(const Json& routes) const {
  // Written aside and renamed, so the server never reads half a file.
  write_file(root_ / "routes.json.new", routes.dump());
  fs::rename(root_ / "routes.json.new", root_ / "routes.json");
}

std::vector<Json> HttpsServer::requests() const {
  std::vector<Json> out;
  std::istringstream in(read_file(log_));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

TestbedPortLock::TestbedPortLock() {
  // A flock belongs to the open file, so two of these objects exclude each other even within one
  // process. Close-on-exec matters: a spawned child that inherited the descriptor would keep the
  // lock after this object closed it.
  fd_ = ::open((testbed_dir() / "port.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

TestbedPortLock::~TestbedPortLock() {
  // Closing releases the lock. The file stays, because deleting it would let one test lock the old
  // file and another a new one.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tf::test
