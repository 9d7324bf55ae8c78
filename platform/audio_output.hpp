#pragma once
// Sound output on the default audio device. A stream is opened for each
// playback and a player on it plays its queue of sounds to the end; several
// streams may play at once and the system mixes them.
#include <memory>
#include <string>

#include "platform/audio_decode.hpp"

namespace pellomar::platform {

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // A linear gain for every sample, applied as given (no clamping).
  virtual void set_volume(float volume) = 0;
  virtual void append(DecodedSound sound) = 0;
  // Blocks until every appended sound has played; false with `error` when the
  // device failed part-way.
  virtual bool play_to_end(std::string& error) = 0;
};

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Empty, with the reason in `error`, when no player can run on this stream.
  virtual std::unique_ptr<AudioPlayer> make_player(std::string& error) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Empty, with the reason in `error`, when there is no default output device
  // or it cannot be opened.
  virtual std::unique_ptr<AudioStream> open_default(std::string& error) = 0;
};

// PortAudio on the system's default output device.
AudioOutput& default_audio_output();

// `sound` converted to `rate` and `channels` with `gain` applied: linear
// interpolation between frames, mono spread to every channel, extra source
// channels dropped beyond the first `channels` (stereo folded down to mono).
std::vector<float> render_for_device(const DecodedSound& sound, int rate, int channels, float gain);

}  // namespace pellomar::platform
