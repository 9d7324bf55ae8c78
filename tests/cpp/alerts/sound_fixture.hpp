#pragma once
// Test sounds made on the spot, and an ALSA configuration whose default
// device writes what it plays to a file, so a test can hear the samples.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cpp/support/temp_dir.hpp"

namespace pellomar::test {

// A sine of `seconds` at `amplitude`, encoded in `format` (SF_FORMAT_…).
inline std::string make_tone(int format, double amplitude = 0.25, double seconds = 0.1, int rate = 44100) {
  TempDir dir;
  const auto path = dir / "tone";
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return {};
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * i / rate));
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline const int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
inline const int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
inline const int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
inline const int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
inline const int kAiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;

// Points ALSA (for this process) at a configuration of our own: either a
// default device that records into `capture()` or, with `with_device` false,
// a default device on a sound card that is not there.
class AlsaCapture {
 public:
  explicit AlsaCapture(bool with_device = true) {
    std::ofstream conf(dir_ / "asound.conf");
    if (with_device)
      conf << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << capture().string()
           << "\"\n  format \"raw\"\n}\n";
    else
      conf << "pcm.!default {\n  type hw\n  card 99\n}\n";
    ::setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
  }
  ~AlsaCapture() { ::unsetenv("ALSA_CONFIG_PATH"); }
  std::filesystem::path capture() const { return dir_ / "played.raw"; }
  // Each playback opens the device anew, which starts the file again.
  void clear() const { std::filesystem::remove(capture()); }
  bool opened() const { return std::filesystem::exists(capture()); }
  // The samples of the last playback (float, interleaved).
  std::vector<float> samples() const {
    std::ifstream in(capture(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> out(bytes.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  static float peak(const std::vector<float>& s) {
    float p = 0;
    for (float v : s) p = std::max(p, std::fabs(v));
    return p;
  }

 private:
  TempDir dir_;
};

// Sends this process's standard error into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(dir_ / "stderr", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Waits until the captured text holds `needle`.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace pellomar::test
