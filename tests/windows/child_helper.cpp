// A child program for the Windows process tests:
//   child_helper args ARG...     prints each argument as the child's runtime read it, in hex
//   child_helper flood BYTES     writes BYTES to standard output and to standard error, in turns
//   child_helper sleep           waits until it is killed
//   child_helper exit CODE       exits with CODE
//   child_helper host HELPER     starts "HELPER sleep" as Tonefold starts an engine, prints the
//                                child's process id and then dies at once, as a crash would
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

void put(HANDLE h, const std::string& text) {
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

std::string hex(const std::wstring& w) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (wchar_t c : w)
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xf];
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) put(out, hex(argv[i]) + "\n");
    return 0;
  }
  if (mode == L"flood" && argc == 3) {
    std::size_t left = std::stoull(argv[2]);
    const std::string chunk(65536, 'x');
    while (left > 0) {
      std::size_t n = left < chunk.size() ? left : chunk.size();
      put(out, chunk.substr(0, n));
      put(err, chunk.substr(0, n));
      left -= n;
    }
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"exit" && argc == 3) return std::stoi(argv[2]);
  if (mode == L"host" && argc == 3) {
    auto child = tf::platform::Process::start({.program = argv[2], .args = {"sleep"}});
    if (!child) return 3;
    put(out, std::to_string(child->pid()) + "\n");
    FlushFileBuffers(out);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  return 2;
}
