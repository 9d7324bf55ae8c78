#pragma once
// Whole-file reads and crash-safe replacement of small private files (keys,
// password hash): the new content goes to a temporary file in the same folder,
// is flushed to disk and renamed over the old one, so a reader or a crash sees
// either the old file or the new one, never a mix.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pellomar::platform {

// Replaces `path` with `data`, file mode `mode`. On failure the previous file
// is untouched and no temporary file is left behind.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

// Creates `path` with `data` only when no file of that name exists yet. Two
// writers racing for the name never replace each other: the loser gets
// std::errc::file_exists and the winner's file stays.
std::error_code create_file_once(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

// A large file written piece by piece into a temporary file beside `path`
// (mode `mode`), then put in place whole by commit(), or removed: by
// discard() or when dropped uncommitted. The first failure sticks.
class StagedFile {
 public:
  StagedFile(std::filesystem::path path, unsigned mode = 0600);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  std::error_code error() const { return error_; }
  // The temporary file, while there is one.
  const std::filesystem::path& temp_path() const { return temp_; }
  std::error_code append(std::string_view data);
  // Flushes and closes it; it stays where it is until commit() or discard().
  std::error_code finish();
  // Renames it over `path`.
  std::error_code commit();
  void discard();

 private:
  std::filesystem::path path_, temp_;
  int fd_ = -1;
  std::error_code error_;
};

// Removes the temporary files that writes of `path` left behind when the
// process was killed before their rename ("<name>.tmp-" and six characters
// beside it). Only for a start, when no write of it can be running. Answers
// how many were removed.
int remove_stale_temps(const std::filesystem::path& path);

// The whole content of `path`, or empty (with `error` set) when it cannot be
// read. Refuses files larger than `max_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error,
                                     std::size_t max_bytes = 16u << 20);

// The text the system gives for a failed file operation.
std::string file_error_text(const std::error_code& error);

}  // namespace pellomar::platform
