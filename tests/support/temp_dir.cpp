/*
 * Gives tests changes that are undone at the end of a scope (a folder, an environment variable, a
 * file size limit) and reads and writes whole files. The scope classes note the earlier state or
 * the path when they are made, and restore or remove it when they end. Environment, limit and
 * signal handler belong to the whole process, so scopes that change the same one must end in the
 * reverse order of their making.
 */
#include "support/temp_dir.h"

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <sys/resource.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace tf::test {

#ifdef _WIN32
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The process id keeps test programs apart, the counter the folders of one program.
    auto candidate = base / ("tonefold-test-" + std::to_string(::_getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    // This is false for a folder that exists already, so a leftover with the same name is never
    // taken over; the next number is tried.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}
#else
TempDir::TempDir() {
  // mkdtemp writes the final name over the six X, so it needs a string it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tonefold-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder; without them its entries could not be
  // removed. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {

#ifdef _WIN32
// Through the wide interface, so that values outside the ANSI code page arrive whole.
std::wstring wide(const std::string& utf8) {
  return platform::path_from_text(utf8).wstring();
}
#endif

std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  const wchar_t* v = ::_wgetenv(wide(name).c_str());
  if (!v) return std::nullopt;
  return platform::path_text(std::filesystem::path(v));
#else
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable (the C runtime passes it on to the system's block).
  ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value has to be read before the new one replaces it.
  old_ = get_env(name_);
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_, old_);
}

#ifdef _WIN32
ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long) {
  throw std::logic_error(kNoFileSizeLimit);
}
ScopedFileSizeLimit::~ScopedFileSizeLimit() = default;
#else
ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit");
  old_soft_ = limit.rlim_cur;
  // Without this the process would end with SIGXFSZ instead of seeing the write fail.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft one
  // again without privileges.
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_soft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The handler comes back after the limit, so no write meets the low limit with the signal active
  // again.
  std::signal(SIGXFSZ, old_handler_);
}

#endif

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace tf::test
