/*
 * Feeds sound content to libsndfile through its virtual I/O interface, from either a byte buffer
 * or an open stdio stream, so libsndfile decides the format from the content it reads. decode()
 * opens the virtual file, refuses formats outside the accepted list and sounds without channels or
 * rate, then reads interleaved float frames in blocks into one DecodedSound. The Memory callbacks
 * keep a read position clamped inside the buffer, while the FILE callbacks pass through to fseek,
 * ftell and fread. Both callback sets use mem_write, which writes nothing, and the file is opened
 * for reading only.
 */
#include "platform/audio_decode.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace pellomar::platform {
namespace {

// libsndfile reads through these callbacks, so it never sees a file name: a
// ".mp3" name would otherwise make it guess MPEG for content it cannot place.
struct Memory {
  // A view, not a copy: the bytes must outlive the decode.
  std::string_view bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes.size());
  sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? size : 0;
  // The position is held inside the buffer: with 100 bytes, SEEK_END -10 gives 90, and SEEK_CUR
  // +50 from 80 gives 100.
  m->pos = std::clamp<sf_count_t>(base + offset, 0, size);
  return m->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  // Zero at the end of the buffer, which libsndfile reads as end of file.
  const auto n = std::min<sf_count_t>(count, static_cast<sf_count_t>(m->bytes.size()) - m->pos);
  if (n <= 0) return 0;
  std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<Memory*>(user)->pos; }

sf_count_t file_length(void* user) {
  auto* f = static_cast<std::FILE*>(user);
  // Measures the length from the start of the file to its end, then restores the current position.
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return end;
}
sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (std::fseek(f, static_cast<long>(offset), whence) != 0) return -1;
  return std::ftell(f);
}
sf_count_t file_read(void* ptr, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(user)));
}
sf_count_t file_tell(void* user) { return std::ftell(static_cast<std::FILE*>(user)); }

// Ogg content is taken only with the Vorbis subtype; other codecs inside Ogg are refused.
bool accepted_format(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_MPEG:
      return true;
    case SF_FORMAT_OGG:
      return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
    default:
      return false;
  }
}

std::optional<DecodedSound> decode(SF_VIRTUAL_IO& io, void* user, std::string& error) {
  SF_INFO info{};
  // SF_INFO must be zeroed when opening for reading; libsndfile fills it in.
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, user);
  if (!file) {
    // With a null handle, sf_strerror gives the reason the last open failed.
    error = sf_strerror(nullptr);
    return std::nullopt;
  }
  // Closes the file on every return path from here on.
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};
  if (!accepted_format(info.format)) {
    error = "unsupported audio format";
    return std::nullopt;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    error = "the sound has no channels or no sample rate";
    return std::nullopt;
  }
  DecodedSound sound;
  sound.channels = info.channels;
  sound.sample_rate = info.samplerate;
  // MP3 frame counts are estimates, so read in blocks until the decoder stops.
  std::vector<float> block(static_cast<std::size_t>(4096) * static_cast<std::size_t>(info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_float(file, block.data(), 4096);
    if (got <= 0) break;
    // Copies only the frames actually read, which the last block may fill only in part.
    sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + got * info.channels);
  }
  // A read error also ends the loop, so the error state is checked once it has stopped.
  if (sf_error(file) != SF_ERR_NO_ERROR) {
    error = sf_strerror(file);
    return std::nullopt;
  }
  if (sound.samples.empty()) {
    error = "the sound holds no samples";
    return std::nullopt;
  }
  return sound;
}

}  // namespace

std::optional<DecodedSound> decode_audio(std::string_view bytes, std::string& error) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  // On the stack, so it lives through decode(), which uses it through `user`.
  Memory memory{bytes};
  return decode(io, &memory, error);
}

std::optional<DecodedSound> decode_audio(std::FILE* file, std::string& error) {
  SF_VIRTUAL_IO io{file_length, file_seek, file_read, mem_write, file_tell};
  return decode(io, file, error);
}

}  // namespace pellomar::platform
