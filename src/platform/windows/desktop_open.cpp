#include "platform/desktop_open.h"

#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <thread>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

namespace fs = std::filesystem;

// The shell's calls want COM on the calling thread; each hand-off has a thread of its own.
struct ComThread {
  ComThread() { ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  ~ComThread() {
    if (ok) CoUninitialize();
  }
  bool ok = false;
};

// The default handler of a file, folder or address (Explorer for a folder, the browser for an
// address), by the shell's "open" verb: the target is passed as data, not as a command line.
void shell_open(const std::wstring& target) {
  if (target.empty()) return;
  // Failure ignored: there is nobody to tell, and the caller has already answered.
  (void)ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Explorer shows the item selected in its folder. False when the shell cannot.
bool show_item(const fs::path& path) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
  if (!item) return false;
  bool shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
  ILFree(item);
  return shown;
}

fs::path containing_folder(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? file : parent;
}

void open_path_now(const std::string& path, bool select, bool play) {
  ComThread com;
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(windows::widen(path)), ec);
  if (ec) return;
  const bool is_file = fs::is_regular_file(p, ec);
  if (play && is_file) return shell_open(p.wstring());
  if (select && fs::exists(p, ec)) {
    if (show_item(p)) return;
    return shell_open(containing_folder(p).wstring());
  }
  shell_open(is_file ? containing_folder(p).wstring() : p.wstring());
}

}  // namespace

void open_path(const std::string& path, bool select, bool play) {
  std::thread([path, select, play] { open_path_now(path, select, play); }).detach();
}

void open_url(const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return;
  std::thread([url] {
    ComThread com;
    shell_open(windows::widen(url));
  }).detach();
}

}  // namespace tf::platform
