#pragma once
// A command's outcome: its value, or one human-readable message for the page. Commands never
// throw across the bridge; a failure is always this message, passed on unchanged by callers.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vossel {

// The failing side of a Result. Kept as its own type so that a Result<std::string> can tell a
// value from a message at construction.
struct Failure {
  std::string message;
};

inline Failure fail(std::string message) {
  return Failure{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_); }
  // Hands the message on to a caller with another value type.
  Failure failure() const { return Failure{error()}; }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Failure failure() const { return Failure{error_}; }

 private:
  std::string error_;
  bool failed_ = false;
};

// Hands the value on to `next`, or the failure on unchanged, so that a caller whose one answer to
// a failure is to pass it on writes each step once: and_then(decode(args), act). `next` gives a
// Result of any type (or any type a Failure converts to).
template <typename T, typename Next>
auto and_then(Result<T>&& result, Next&& next) -> std::invoke_result_t<Next, T&&> {
  if (!result) return result.failure();
  return std::forward<Next>(next)(std::move(*result));
}

}  // namespace vossel
