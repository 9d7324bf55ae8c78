/*
 * Fills buffers from OpenSSL's RAND_bytes, which takes an int length, so larger requests are split
 * into chunks of at most INT_MAX bytes.
 */
#include "platform/random.hpp"

#include <climits>

#include <openssl/rand.h>

namespace pellomar::platform {

bool random_bytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

std::string random_string(std::size_t size) {
  std::string out(size, '\0');
  // A failed fill returns empty, so a partly filled buffer never reaches the caller.
  if (!random_bytes(reinterpret_cast<unsigned char*>(out.data()), size)) return {};
  return out;
}

}  // namespace pellomar::platform
