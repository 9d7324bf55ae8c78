#pragma once
// The one way a fallible operation answers: a value, or the plain text of
// what went wrong (the text a user or a log reads) with its kind. Callers test
// it and return early:
//   auto body = read_file(path);
//   if (!body) return Error{"cannot read " + path.string() + ": " + body.error()};
// A caller that acts on the cause asks the kind; the text is for people.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pellomar {

// The causes some caller acts on; every other failure is `other`.
enum class ErrorKind {
  other,
  io,               // a file could not be opened, read or written
  read_only,        // a write was refused: the file, its folder or its file system is read-only
  instance_failed,  // the running instance's own start failed
  poisoned_lock,    // shared state is refused: another task failed while holding it
  no_data_dir,      // the platform has no folder for the program's data
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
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
  ErrorKind error_kind() const { return std::get<1>(state_).kind; }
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
  ErrorKind error_kind() const { return error_->kind; }
  Error failure() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace pellomar
