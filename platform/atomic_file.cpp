/*
 * Carries out the write-to-temporary, flush and rename steps with POSIX calls. write_temp makes
 * the temporary file with mkstemp beside the target, so the rename stays within one file system,
 * then sets the mode, writes, fsyncs and closes it, removing it on any failure. write_file_atomic
 * renames it over the target, while create_file_once hard-links it so that an existing name is
 * refused; both then fsync the folder. StagedFile spreads the same steps over calls: construct,
 * append any number of times, finish, then commit or discard. The first error is kept in error_
 * and returned by every later step.
 */
#include "platform/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellomar::platform {
namespace fs = std::filesystem;
namespace {

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may accept fewer bytes than asked, or be interrupted; the loop resumes at `done` until
    // everything is written.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes `data` to a new temporary file beside `path` and flushes it; returns
// its name in `temp`.
std::error_code write_temp(const fs::path& path, std::string_view data, unsigned mode, std::string& temp) {
  // mkstemp replaces the six X's in place, so the buffer must be writable; the name form is the
  // one remove_stale_temps looks for.
  temp = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    auto ec = last_error();
    temp.clear();
    return ec;
  }
  std::error_code ec;
  // fchmod sets the exact mode, which the umask does not alter.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = last_error();
  if (!ec) ec = write_all(fd, data);
  // Flushing before the rename means the new name never shows a file whose content is not yet on
  // disk.
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  // The fd is closed in every case; a close error is reported only when nothing earlier failed, so
  // the first error wins.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    temp.clear();
  }
  return ec;
}

// Makes the rename itself durable.
void sync_folder(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened, the sync is skipped; the file is already in place.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code write_file_atomic(const fs::path& path, std::string_view data, unsigned mode) {
  std::string temp;
  if (auto ec = write_temp(path, data, mode, temp)) return ec;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(temp.c_str());
    return ec;
  }
  sync_folder(path);
  return {};
}

std::error_code create_file_once(const fs::path& path, std::string_view data, unsigned mode) {
  std::string temp;
  if (auto ec = write_temp(path, data, mode, temp)) return ec;
  // link() refuses an existing name, unlike rename().
  std::error_code ec;
  // link fails with EEXIST when the name is taken, which compares equal to std::errc::file_exists.
  if (::link(temp.c_str(), path.c_str()) != 0) ec = last_error();
  ::unlink(temp.c_str());
  if (!ec) sync_folder(path);
  return ec;
}

// When mkstemp fails, temp_ stays empty and fd_ stays -1, so later appends do nothing and every
// step returns the stored error.
StagedFile::StagedFile(fs::path path, unsigned mode) : path_(std::move(path)) {
  std::string temp = path_.string() + ".tmp-XXXXXX";
  fd_ = ::mkstemp(temp.data());
  if (fd_ < 0) {
    error_ = last_error();
    return;
  }
  temp_ = temp;
  // The temporary file is kept when fchmod fails, so that discard() or the destructor can remove
  // it.
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) error_ = last_error();
}

StagedFile::~StagedFile() { discard(); }

std::error_code StagedFile::append(std::string_view data) {
  if (!error_ && fd_ >= 0) error_ = write_all(fd_, data);
  return error_;
}

std::error_code StagedFile::finish() {
  if (!error_ && fd_ >= 0 && ::fsync(fd_) != 0) error_ = last_error();
  if (fd_ >= 0 && ::close(fd_) != 0 && !error_) error_ = last_error();
  // With fd_ at -1, a second finish() or a later discard() closes nothing twice.
  fd_ = -1;
  return error_;
}

std::error_code StagedFile::commit() {
  if (auto ec = finish()) return ec;
  if (temp_.empty()) return error_ = std::make_error_code(std::errc::bad_file_descriptor);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return error_ = last_error();
  // Clearing temp_ keeps the destructor's discard() from unlinking the file that now sits at
  // `path_`.
  temp_.clear();
  sync_folder(path_);
  return {};
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::optional<std::string> read_file(const fs::path& path, std::error_code& error, std::size_t max_bytes) {
  error.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    if (n == 0) break;
    // A file of exactly max_bytes is read whole; one more byte gives file_too_large.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      error = std::make_error_code(std::errc::file_too_large);
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error) return std::nullopt;
  return out;
}

std::string file_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

int remove_stale_temps(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const std::string prefix = path.filename().string() + ".tmp-";
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The temporary name is the prefix plus mkstemp's six characters: for "key", a name like
    // "key.tmp-a1B2c3" matches, while "key.tmp-1" does not.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code gone;
    // Only regular files are removed, and each failure is skipped quietly so that the scan goes
    // on.
    if (it->is_regular_file(gone) && fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

}  // namespace pellomar::platform
