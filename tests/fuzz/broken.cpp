/*
 * Reports a harness failure on stderr, then aborts as a crash would.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.hpp"

namespace pellomar::fuzz {

void broken(const std::string& what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
  std::abort();
}

}  // namespace pellomar::fuzz
