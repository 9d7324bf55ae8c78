#pragma once
// One entry point per reader of outside data. Built with PELLOMAR_LIBFUZZER
// (clang, -fsanitize=fuzzer) each harness file is a libFuzzer program of its
// own; otherwise every harness registers its entry under its name and the
// replay program (replay.cpp) runs the committed corpora through them, so an
// input once found stays fixed in the ordinary test run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellomar::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);
bool add_target(const char* name, Entry entry);

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A harness's own failure (a property the reader must keep): ends the run
// loudly, as a crash would.
[[noreturn]] void broken(const std::string& what);

}  // namespace pellomar::fuzz

#ifdef PELLOMAR_LIBFUZZER
#define PELLOMAR_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define PELLOMAR_FUZZ_TARGET(name)                                                                          \
  static int fuzz_target_##name(const std::uint8_t* data, std::size_t size);                               \
  [[maybe_unused]] static const bool fuzz_added_##name = ::pellomar::fuzz::add_target(#name, &fuzz_target_##name); \
  static int fuzz_target_##name(const std::uint8_t* data, std::size_t size)
#endif
