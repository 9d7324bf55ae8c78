/*
 * Creates a unique folder from a mkdtemp pattern under the system temporary folder, and removes it
 * with its contents on destruction.
 */
#include "cpp/support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace pellomar::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellomar-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pellomar::test
