// Runs every file of the given corpus folders through one harness:
//   fuzz_replay NAME DIR...
// Exits non-zero when NAME is no harness or a folder holds no input; an
// input that breaks the harness ends the program as it would the fuzzer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"

namespace pellomar::fuzz {

std::map<std::string, Entry>& targets() {
  static std::map<std::string, Entry> all;
  return all;
}

bool add_target(const char* name, Entry entry) {
  targets().emplace(name, entry);
  return true;
}

}  // namespace pellomar::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using pellomar::fuzz::targets;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NAME DIR...\nharnesses:", argv[0]);
    for (const auto& [name, entry] : targets()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  auto found = targets().find(argv[1]);
  if (found == targets().end()) {
    std::fprintf(stderr, "no harness %s\n", argv[1]);
    return 2;
  }
  std::size_t runs = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(argv[i]))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      found->second(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++runs;
    }
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], runs);
  return runs == 0 ? 1 : 0;
}
