#pragma once
// A file that a download is written into chunk by chunk as it arrives, so the body is never
// held in memory whole. It is removed when the object goes, unless it was moved to its final
// name.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace tf::platform {

class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Creates the file empty (truncating one of that name; a link there is refused). Fails
  // with the system's error text, as every call below does.
  Status open(unsigned permissions);  // 0644 and the like
  Status write(std::string_view data);
  // Makes sure everything reached the disk and closes the file; a pending write failure
  // shows up here.
  Status finish();
  // Renames the finished file to `target` and keeps it.
  Status move_to(const std::filesystem::path& target);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  File file_;
  bool kept_ = false;
};

}  // namespace tf::platform
