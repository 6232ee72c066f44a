#include "platform/download_file.h"

#include <windows.h>

#include <system_error>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace fs = std::filesystem;
using windows::error_text;

DownloadFile::~DownloadFile() {
  file_.close();
  if (!kept_) (void)remove_file(path_);  // best effort
}

Status DownloadFile::open(unsigned) {
  // Windows has no mode bits; the file takes its folder's access rules. A link under the name
  // is refused rather than written through.
  DWORD attributes = GetFileAttributesW(path_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail(error_text(ERROR_CANT_ACCESS_FILE));
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  file_ = File(windows::to_fd(h));
  if (!file_.is_open()) return fail(error_text(GetLastError()));
  return {};
}

Status DownloadFile::write(std::string_view data) {
  if (!file_.write_all(data)) return fail(error_text(GetLastError()));
  return {};
}

Status DownloadFile::finish() {
  if (!file_.is_open()) return {};
  bool flushed = file_.sync();
  DWORD err = flushed ? ERROR_SUCCESS : GetLastError();
  file_.close();
  if (!flushed) return fail(error_text(err));
  return {};
}

Status DownloadFile::move_to(const fs::path& target) {
  if (Status s = replace_durably(path_, target); !s) return s;
  kept_ = true;
  return {};
}

}  // namespace tf::platform
