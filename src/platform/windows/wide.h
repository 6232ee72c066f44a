#pragma once
// The Windows platform layer's own helpers: text crosses between the core's UTF-8 and the
// system's UTF-16 here only, and a handle travels through the core's descriptor numbers.
// Included by src/platform/windows/*.cpp alone.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tf::platform::windows {

// UTF-16 from UTF-8; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 from UTF-8, or nullopt when `utf8` is not valid UTF-8.
std::optional<std::wstring> widen_exact(std::string_view utf8);
// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);
// The system's text for an error code (GetLastError), in UTF-8, without a trailing newline.
std::string error_text(DWORD code);

// A kernel handle as the core's descriptor number and back. Kernel handles fit in 32 bits on
// 64-bit Windows (HandleToLong); no handle and INVALID_HANDLE_VALUE are both -1.
inline int to_fd(HANDLE h) {
  return h == nullptr || h == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(HandleToLong(h));
}
inline HANDLE to_handle(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd);
}

// Owns one kernel handle and closes it when it ends.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A value of an environment variable, read in UTF-16; nullopt when unset.
std::optional<std::wstring> env_wide(const wchar_t* name);

}  // namespace tf::platform::windows
