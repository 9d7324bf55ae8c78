// Writes the three default alert sounds as MP3 (run once; the results are kept
// in src/sound/). Each is a short synthesised chime with soft edges so it does
// not click.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Frames per second; there is one channel, so each frame is one float.
constexpr int kRate = 44100;

struct Note {
  double freq;
  double seconds;
};

void add_note(std::vector<float>& out, const Note& n, double amplitude) {
  const auto frames = static_cast<std::size_t>(n.seconds * kRate);
  const std::size_t fade = kRate / 100;  // 10 ms
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double env = std::exp(-3.0 * t / n.seconds);
    if (i < fade) env *= static_cast<double>(i) / fade;
    if (frames - i < fade) env *= static_cast<double>(frames - i) / fade;
    const double v = std::sin(2 * M_PI * n.freq * t) + 0.3 * std::sin(4 * M_PI * n.freq * t);
    out.push_back(static_cast<float>(amplitude * env * v / 1.3));
  }
}

// Notes play back to back at amplitude 0.6, and each note's own ramps keep the joins near zero.
bool write_mp3(const std::string& path, const std::vector<Note>& notes) {
  std::vector<float> samples;
  for (const auto& n : notes) add_note(samples, n, 0.6);
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tones <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write_mp3(dir + "/default1.mp3", {{880, 0.18}, {1318.5, 0.35}});
  // The write comes before && ok, so every file is tried even after a failure, and any failure
  // makes the exit code 1.
  ok = write_mp3(dir + "/default2.mp3", {{659.3, 0.12}, {659.3, 0.12}, {987.8, 0.3}}) && ok;
  ok = write_mp3(dir + "/default3.mp3", {{1046.5, 0.15}, {784, 0.15}, {523.3, 0.4}}) && ok;
  return ok ? 0 : 1;
}
