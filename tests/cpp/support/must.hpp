#pragma once
// The value of a Result a test cannot go on without; a failure ends the test
// with the failure's own text.
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/result.hpp"

namespace pellomar::test {

template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(result).value();
}

// The failure's text, or empty for a success, for tests that compare it with
// the text they expect.
inline std::string failure_text(const Result<void>& result) { return result ? std::string() : result.error(); }

}  // namespace pellomar::test
