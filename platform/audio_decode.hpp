#pragma once
// Decoding of short alert sounds. The format is recognised from the content
// alone (never from a file name or a declared media type): MP3, WAV, FLAC and
// Ogg Vorbis are decoded, anything else is refused.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::platform {

struct DecodedSound {
  int channels = 0;
  int sample_rate = 0;
  std::vector<float> samples;  // interleaved, nominally -1 … 1
  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Empty, with the decoder's reason in `error`, when the content is not one of
// the four formats or is damaged.
std::optional<DecodedSound> decode_audio(std::string_view bytes, std::string& error);
// The same for an open file, read through its stream buffer from the current
// position. The file stays open; the caller closes it.
std::optional<DecodedSound> decode_audio(std::FILE* file, std::string& error);

}  // namespace pellomar::platform
