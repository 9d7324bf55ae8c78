#pragma once
// The one way a fallible operation answers: a value, or the plain text of
// what went wrong (the text a user or a log reads). Callers test it and
// return early:
//   auto body = read_file(path);
//   if (!body) return Error{"cannot read " + path.string() + ": " + body.error()};
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pellomar {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  // The failure as it stands, to hand on from a caller with another value type.
  Error failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const { return error_->message; }
  Error failure() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace pellomar
