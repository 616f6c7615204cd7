// A value or the reason it could not be had, for code that must go on after a failure (the
// hub): the failure is returned, not thrown. Result<> is a success or its failure.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/run_end.h"

namespace kestrel {

// Why something failed: the exit code it would end a run with, and the line that says why.
struct Error {
  int Code = Exit::Failed;
  std::string Message;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : value_(std::move(error)) {}
  bool Ok() const { return value_.index() == 0; }
  explicit operator bool() const { return Ok(); }
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }
  const Error& Failure() const { return std::get<1>(value_); }

 private:
  std::variant<T, Error> value_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}
  bool Ok() const { return !error_; }
  explicit operator bool() const { return Ok(); }
  const Error& Failure() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// Runs `f` (returning nothing, or a Result<> of its own), whose platform calls (files,
// devices) end a run by throwing RunEnd, and returns that end as a failure instead.
template <class F>
Result<> Attempt(F&& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(f)();
      return {};
    } else {
      return std::forward<F>(f)();
    }
  } catch (const RunEnd& end) {
    return Error{end.exitCode, end.message};
  }
}

// Ends the run with a failure, for a program's main that reaches one.
[[noreturn]] inline void EndRun(const Error& error) {
  throw RunEnd{error.Code, error.Message};
}

// The value of a result, or the end of the run with its failure: for a program's main.
template <class T>
T OrEnd(Result<T> result) {
  if (!result) EndRun(result.Failure());
  return std::move(*result);
}
inline void OrEnd(const Result<>& result) {
  if (!result) EndRun(result.Failure());
}

}  // namespace kestrel
