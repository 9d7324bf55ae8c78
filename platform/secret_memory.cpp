/*
 * Shields the process from core dumps and memory reads, and provides SecretText, which owns one
 * heap block with its own size and capacity. Every path that releases or reuses that block (clear,
 * regrowth, shrinking, reassignment) zeroes its whole capacity first.
 */
#include "platform/secret_memory.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <sodium.h>

namespace pellomar::platform {

std::string keep_memory_private() {
  std::string error;
  const rlimit none{0, 0};
  // Both limits are set to zero; both failures are gathered into a single text.
  if (::setrlimit(RLIMIT_CORE, &none) != 0) error = std::string("no core limit: ") + std::strerror(errno);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    if (!error.empty()) error += "; ";
    error += std::string("still dumpable: ") + std::strerror(errno);
  }
  return error;
}

void wipe(char* bytes, std::size_t size) {
  if (bytes && size) sodium_memzero(bytes, size);
}

void wipe(std::string& text) {
  // The whole capacity is wiped, which covers a short text held inside the string object itself.
  wipe(text.data(), text.capacity());
  text.clear();
}

void wipe_stack() { sodium_stackzero(64 * 1024); }

void SecretText::clear() {
  if (data_) {
    sodium_memzero(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void SecretText::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Blocks are at least 32 bytes long.
  const std::size_t capacity = n < 32 ? 32 : n;
  char* grown = static_cast<char*>(::operator new(capacity));
  if (size_) std::memcpy(grown, data_, size_);
  const std::size_t size = size_;
  // clear wipes and frees the old block, so its bytes are copied out and the size saved before the
  // call.
  clear();
  data_ = grown;
  size_ = size;
  capacity_ = capacity;
}

void SecretText::assign(std::string_view text) {
  // A text that fits reuses the block after wiping it; a longer one gets a fresh block.
  if (text.size() > capacity_) {
    clear();
    reserve(text.size());
  } else if (data_) {
    sodium_memzero(data_, capacity_);
  }
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

void SecretText::resize(std::size_t n) {
  // At least one byte is reserved, so data_ is non-null even after resize(0).
  reserve(n ? n : 1);
  if (n > size_) std::memset(data_ + size_, 0, n - size_);
  else if (data_) sodium_memzero(data_ + n, size_ - n);
  size_ = n;
}

void SecretText::push_back(char c) {
  if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 32);
  data_[size_++] = c;
}

}  // namespace pellomar::platform
