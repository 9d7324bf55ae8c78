/*
 * Plays decoded sounds on the default output device through PortAudio's blocking write API.
 * default_audio_output() hands out one PortAudioOutput, whose open_default() initialises PortAudio
 * under a shared mutex and opens a float stream at the device's own rate with at most two
 * channels. The stream is returned inside a PaStreamHandle, whose destructor closes it and undoes
 * the initialisation. make_player() starts the stream and gives a PaPlayer that queues sounds and
 * writes them out in chunks in play_to_end(). A PaPlayer uses the handle's stream pointer, so the
 * handle must outlive its players. render_for_device converts rate and channel count by linear
 * interpolation and applies the gain.
 */
#include "platform/audio_output.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace pellomar::platform {
namespace {

// Pa_Initialize and Pa_Terminate are reference counted but not thread-safe.
// Each playback initialises for itself so that a device plugged in later is
// found by the next sound.
std::mutex& pa_mutex() {
  // A function-local static, so it exists before any caller locks it.
  static std::mutex m;
  return m;
}

// PortAudio probes every sound system at start; the ones that are not there
// (no JACK server, no ALSA card) write their own chatter to stderr on every
// probe. Our own lines say what matters.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
void silence_probes() {
  // Runs once per process; C++ makes the initialisation of a local static thread-safe.
  static const bool once = [] {
    snd_lib_error_set_handler(&quiet_alsa);
    jack_set_error_function(&quiet_jack);
    jack_set_info_function(&quiet_jack);
    return true;
  }();
  (void)once;
}

class PaPlayer final : public AudioPlayer {
 public:
  PaPlayer(PaStream* stream, int rate, int channels) : stream_(stream), rate_(rate), channels_(channels) {}
  ~PaPlayer() override { Pa_StopStream(stream_); }
  void set_volume(float volume) override { volume_ = volume; }
  // Sounds wait here until play_to_end(); nothing is written before then.
  void append(DecodedSound sound) override { queue_.push_back(std::move(sound)); }
  bool play_to_end(std::string& error) override {
    constexpr std::size_t kChunkFrames = 1024;
    for (const auto& sound : queue_) {
      // Each sound is converted with the volume in force when playback begins, not when it was
      // appended.
      const std::vector<float> out = render_for_device(sound, rate_, channels_, volume_);
      const std::size_t frames = out.size() / static_cast<std::size_t>(channels_);
      for (std::size_t at = 0; at < frames; at += kChunkFrames) {
        // The last chunk may be short: 2500 frames are written as 1024, 1024 and 452.
        const auto n = std::min(kChunkFrames, frames - at);
        const PaError e = Pa_WriteStream(stream_, out.data() + at * static_cast<std::size_t>(channels_),
                                         static_cast<unsigned long>(n));
        // An underflow only means a gap was heard; go on.
        if (e != paNoError && e != paOutputUnderflowed) {
          error = Pa_GetErrorText(e);
          return false;
        }
      }
    }
    // Cleared only when every write succeeded; after a failure the queue is kept.
    queue_.clear();
    return true;
  }

 private:
  PaStream* stream_;
  int rate_;
  int channels_;
  float volume_ = 1.0f;
  std::vector<DecodedSound> queue_;
};

class PaStreamHandle final : public AudioStream {
 public:
  PaStreamHandle(PaStream* stream, int rate, int channels) : stream_(stream), rate_(rate), channels_(channels) {}
  ~PaStreamHandle() override {
    std::lock_guard lock(pa_mutex());
    // The stream is closed before Pa_Terminate, and both are done under the mutex, like the
    // Pa_Initialize they balance.
    Pa_CloseStream(stream_);
    Pa_Terminate();
  }
  std::unique_ptr<AudioPlayer> make_player(std::string& error) override {
    const PaError e = Pa_StartStream(stream_);
    if (e != paNoError) {
      error = Pa_GetErrorText(e);
      return nullptr;
    }
    return std::make_unique<PaPlayer>(stream_, rate_, channels_);
  }

 private:
  PaStream* stream_;
  int rate_;
  int channels_;
};

class PortAudioOutput final : public AudioOutput {
 public:
  std::unique_ptr<AudioStream> open_default(std::string& error) override {
    std::lock_guard lock(pa_mutex());
    silence_probes();
    PaError e = Pa_Initialize();
    if (e != paNoError) {
      error = Pa_GetErrorText(e);
      return nullptr;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    // With no device, or one without output channels, Pa_Terminate balances the Pa_Initialize
    // above.
    if (!info || info->maxOutputChannels < 1) {
      Pa_Terminate();
      error = "no default output device";
      return nullptr;
    }
    // At most stereo; render_for_device maps the sound's channels onto these.
    const int channels = std::min(2, info->maxOutputChannels);
    // The device rate is rounded to a whole number (44100.0 gives 44100); 48000 is used when the
    // device reports none.
    const int rate = info->defaultSampleRate > 0 ? static_cast<int>(std::lround(info->defaultSampleRate)) : 48000;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = channels;
    params.sampleFormat = paFloat32;
    // The high latency setting gives a larger buffer, which makes fewer gaps likely.
    params.suggestedLatency = info->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    // No input parameters and no callback, so the stream runs in blocking write mode.
    e = Pa_OpenStream(&stream, nullptr, &params, rate, paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
    if (e != paNoError) {
      Pa_Terminate();
      error = Pa_GetErrorText(e);
      return nullptr;
    }
    return std::make_unique<PaStreamHandle>(stream, rate, channels);
  }
};

}  // namespace

AudioOutput& default_audio_output() {
  static PortAudioOutput output;
  return output;
}

std::vector<float> render_for_device(const DecodedSound& sound, int rate, int channels, float gain) {
  const std::size_t in_frames = sound.frames();
  // Empty output when there is nothing to convert or any rate or channel count is not positive.
  if (in_frames == 0 || rate <= 0 || channels <= 0 || sound.sample_rate <= 0) return {};
  const int in_ch = sound.channels;
  // A mono input goes to every output channel; a mono output gets the average of all input
  // channels; otherwise extra output channels repeat the last input channel.
  auto sample = [&](std::size_t frame, int out_channel) -> float {
    const float* f = sound.samples.data() + frame * static_cast<std::size_t>(in_ch);
    if (in_ch == 1) return f[0];
    if (channels == 1) {
      float sum = 0;
      for (int c = 0; c < in_ch; ++c) sum += f[c];
      return sum / static_cast<float>(in_ch);
    }
    return f[std::min(out_channel, in_ch - 1)];
  };
  // Input frames advanced per output frame: converting 44100 to 48000 gives 0.91875.
  const double step = static_cast<double>(sound.sample_rate) / rate;
  // The last output frame falls on or before the last input frame: 3 input frames at step 0.5 give
  // floor(2 / 0.5) + 1 = 5 output frames.
  const auto out_frames = static_cast<std::size_t>(std::floor(static_cast<double>(in_frames - 1) / step)) + 1;
  std::vector<float> out(out_frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < out_frames; ++i) {
    const double pos = static_cast<double>(i) * step;
    const auto a = static_cast<std::size_t>(pos);
    // Clamped so the final position never reads past the last input frame.
    const std::size_t b = std::min(a + 1, in_frames - 1);
    const auto t = static_cast<float>(pos - static_cast<double>(a));
    for (int c = 0; c < channels; ++c) {
      // Linear interpolation between neighbouring input frames a and b, weighted by the fractional
      // part t, then scaled by the gain.
      const float v = sample(a, c) + (sample(b, c) - sample(a, c)) * t;
      out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v * gain;
    }
  }
  return out;
}

}  // namespace pellomar::platform
