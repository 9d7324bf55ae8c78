#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>
#include <string>

namespace pellomar::platform {

// Fills `out` with `size` random bytes. Returns false when the source fails;
// callers must then not use the buffer.
bool random_bytes(unsigned char* out, std::size_t size);

// `size` random bytes as a string, or empty on failure.
std::string random_string(std::size_t size);

}  // namespace pellomar::platform
