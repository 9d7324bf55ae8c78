#pragma once
// Keeping passwords and exchange secrets out of reach of other processes and
// out of crash dumps: the process is made non-dumpable, and the texts live in
// buffers that are wiped when they are released.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::platform {

// Turns off core files and makes the process non-dumpable, which also keeps
// the user's other processes from reading its memory through ptrace or
// /proc/PID/mem. Called first thing at start. Empty on success, otherwise the
// system's reason.
std::string keep_memory_private();

// Overwrites the whole buffer of `text` (its spare capacity too, so a short
// text kept inside the string object goes as well) and empties it.
void wipe(std::string& text);
void wipe(char* bytes, std::size_t size);
// Clears the part of the calling thread's stack below the caller, where the
// frames of a finished parse or hash leave copies behind.
void wipe_stack();

// Storage of a password or secret: heap memory that is wiped whenever it is
// released (moved from, reassigned or destroyed). Copies are secret texts too.
class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string_view text) { assign(text); }  // NOLINT: texts of tests and literals
  SecretText(const char* text) : SecretText(std::string_view(text)) {}  // NOLINT
  SecretText(const std::string& text) : SecretText(std::string_view(text)) {}  // NOLINT
  // Takes the text and wipes the string it came in.
  SecretText(std::string&& text) {  // NOLINT
    assign(text);
    wipe(text);
  }
  SecretText(const SecretText& other) { assign(other.view()); }
  SecretText(SecretText&& other) noexcept { swap(other); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~SecretText() { clear(); }

  std::string_view view() const { return {data_, size_}; }
  char* data() { return data_; }
  // Grows or cuts to `n` bytes; new bytes are zero.
  void resize(std::size_t n);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  void assign(std::string_view text);
  // Appends one byte, growing into a fresh buffer and wiping the old one.
  void push_back(char c);

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SecretText& a, const char* b) { return a.view() == b; }

 private:
  void swap(SecretText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  void reserve(std::size_t n);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace pellomar::platform
