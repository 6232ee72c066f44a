#include "support/processes.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace tf::test {

#ifdef _WIN32

std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // The first read from the snapshot fails unless the structure's size is filled in.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    // Wine's console host belongs to the program's console, not to what the program started.
    if (entry.th32ParentProcessID == self && entry.th32ProcessID != self &&
        _wcsicmp(entry.szExeFile, L"conhost.exe") != 0)
      out.push_back(static_cast<pid_t>(entry.th32ProcessID));
  CloseHandle(snapshot);
  return out;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No handle is taken to mean that the process is gone.
  if (!process) return true;
  const bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

#else

namespace {

// Fields 3 (state) and 4 (ppid) of /proc/PID/stat; the name in field 2 may hold blanks.
// Read with read(2): a process that ends between the open and the read makes the read fail
// with ESRCH, which a stream turns into an exception.
bool read_stat(pid_t pid, char& state, pid_t& ppid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return false;
  const std::string s(buffer, static_cast<std::size_t>(n));
  auto close = s.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(s.substr(close + 1));
  return static_cast<bool>(rest >> state >> ppid);
}

}  // namespace

std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  std::error_code ec;
  const pid_t self = ::getpid();
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Other entries of /proc are no processes, and std::stoi would throw on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state;
    pid_t ppid;
    pid_t pid = std::stoi(name);
    // A process that ended after it was listed has no stat left to read and is skipped.
    if (read_stat(pid, state, ppid) && ppid == self) out.push_back(pid);
  }
  return out;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    char state;
    pid_t ppid;
    if (!read_stat(pid, state, ppid) || state == 'Z' || state == 'X') return true;
    // The clock comes after the look at the process, so even a limit of zero gets one look.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

#endif

bool no_children_within(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!child_pids().empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tf::test
