/*
 * Carries either a value or an Error out of a function. Both convert implicitly to Result, so a
 * function can simply return its value or fail(...), and the caller tests ok() before reading
 * either side.
 */
#pragma once
// A value or a plain-text error, in the style of std::expected (not in C++20's library).

#include <string>
#include <utility>
#include <variant>

namespace tf {

struct Error {
  std::string text;
  std::string details = {};  // what a program said about it, for those who need it
};

inline Error fail(std::string text) {
  return Error{std::move(text)};
}
inline Error fail(std::string text, std::string details) {
  return Error{std::move(text), std::move(details)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Requires ok(): on a failed result std::get throws std::bad_variant_access, and error() and
  // details() throw likewise on a successful one.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  const std::string& details() const { return std::get<1>(v_).details; }

 private:
  std::variant<T, Error> v_;
};

// With no value to hold, a default-constructed result means success. Only the error's text is
// kept, and error() is empty on success instead of throwing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace tf
