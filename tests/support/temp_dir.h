#pragma once
// Test helpers: a temporary folder removed at the end, and scoped environment variables.

#include <filesystem>
#include <optional>
#include <string>

namespace tf::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes every file write of this process beyond `bytes` fail (EFBIG) for the scope's
// lifetime: a write failure that also holds for root, who passes every permission check.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(unsigned long long bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  unsigned long long old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};
// Windows has no such limit: tests that need it skip themselves there with this reason.
inline constexpr const char* kNoFileSizeLimit =
    "Windows has no per-process file size limit to make a write fail";

// The variable that names the folder holding the data folder: XDG_CONFIG_HOME, APPDATA on
// Windows.
#ifdef _WIN32
inline constexpr const char* kConfigHome = "APPDATA";
#else
inline constexpr const char* kConfigHome = "XDG_CONFIG_HOME";
#endif

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace tf::test
