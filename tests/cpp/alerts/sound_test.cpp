/*
 * Tests the sound path of the alerts. decode_audio must choose the format from the bytes alone.
 * render_for_device must resample, map channels and apply gain. sound_file_path must keep names
 * inside the resource folder. play_sound_blocking is run end to end against an AlsaCapture whose
 * default device writes the played float samples to a file. play() captures stderr for exactly one
 * playback and sound_lines() picks out its "[BACKEND SOUND]" lines, so the tests check both what
 * was heard and what was said. The tests also cover the command's early reply and the shipped
 * default sounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/command_table.hpp"
#include "cpp/alerts/sound_fixture.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "host/dispatcher.hpp"
#include "market/alert_commands.hpp"
#include "market/sound_commands.hpp"
#include "platform/audio_output.hpp"
#include "platform/process.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::test {
namespace {
namespace fs = std::filesystem;
using market::play_sound_blocking;

std::string data_url(const std::string& media, const std::string& bytes) {
  // Any media type can be put in the URL; the tests below use mismatched ones on purpose.
  return "data:" + media + ";base64," + platform::base64_encode(bytes);
}

// Runs one playback and returns what it wrote on stderr.
std::string play(const std::string& src, float volume, const std::optional<fs::path>& dir = std::nullopt) {
  // Scoped to this call, so each result holds only this playback's output.
  StderrCapture err;
  play_sound_blocking(platform::default_audio_output(), dir, src, volume);
  return err.text();
}

std::vector<std::string> sound_lines(const std::string& err) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each tagged line runs to its line break or, without one, to the end of the text; stepping one
  // past the match finds the next one.
  while ((at = err.find("[BACKEND SOUND]", at)) != std::string::npos) {
    out.push_back(err.substr(at, err.find('\n', at) - at));
    ++at;
  }
  return out;
}

TEST(AudioDecode, FormatComesFromTheContent) {
  struct Case {
    const char* name;
    int format;
    bool decodes;
  } cases[] = {{"mp3", kMp3, true}, {"wav", kWav, true}, {"flac", kFlac, true}, {"ogg vorbis", kOgg, true},
               {"aiff", kAiff, false}};
  for (const auto& c : cases) {
    const std::string bytes = make_tone(c.format);
    // An empty result means libsndfile could not write the format, which would make the case
    // meaningless.
    ASSERT_FALSE(bytes.empty()) << c.name;
    std::string error;
    auto sound = platform::decode_audio(bytes, error);
    EXPECT_EQ(sound.has_value(), c.decodes) << c.name << ": " << error;
    if (sound) {
      EXPECT_EQ(sound->sample_rate, 44100) << c.name;
      // MP3 adds encoder delay and padding; the others are exact.
      EXPECT_NEAR(static_cast<double>(sound->frames()), 4410.0, 2400.0) << c.name;
    }
  }
}

TEST(AudioDecode, RefusesDamagedAndForeignContent) {
  const std::string wav = make_tone(kWav);
  // Cases: no bytes, HTML text, a WAV cut after 20 bytes, and 4000 bytes of 0xff.
  for (const std::string& bytes : {std::string(), std::string("<html>not audio</html>"), wav.substr(0, 20),
                                   std::string(4000, '\xff')}) {
    std::string error;
    EXPECT_FALSE(platform::decode_audio(bytes, error).has_value()) << bytes.size();
    // A refusal must also leave a message.
    EXPECT_FALSE(error.empty());
  }
}

TEST(AudioDecode, ReadsAnOpenFileWhateverItsName) {
  TempDir dir;
  // WAV content under an .mp3 name: the name must not steer the decoder.
  const auto path = dir / "alert.mp3";
  std::ofstream(path, std::ios::binary) << make_tone(kWav);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  std::string error;
  // Decoded from the open file handle; the path's extension is never passed in.
  auto sound = platform::decode_audio(f, error);
  std::fclose(f);
  ASSERT_TRUE(sound) << error;
  // Exact count for WAV: 0.1 s at 44100 Hz gives 4410 frames.
  EXPECT_EQ(sound->frames(), 4410u);
}

TEST(AudioRender, ResamplesSpreadsAndAppliesGainUnclamped) {
  // Mono at 22050 Hz rendered to 44100 Hz stereo with gain 2: the rate doubles, so new frames are
  // interpolated between neighbours.
  platform::DecodedSound mono{1, 22050, {0.0f, 0.8f, 0.8f, 0.0f}};
  auto out = platform::render_for_device(mono, 44100, 2, 2.0f);
  ASSERT_EQ(out.size(), 7u * 2);  // (4 - 1) * 2 + 1 frames, two channels
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 0.8f);   // halfway between 0 and 0.8, doubled
  EXPECT_FLOAT_EQ(out[3], 0.8f);   // same on the right
  EXPECT_FLOAT_EQ(out[4], 1.6f);   // not clamped to 1
  platform::DecodedSound stereo{2, 44100, {0.2f, 0.6f, 0.4f, 0.0f}};
  // Stereo to mono averages each frame: (0.2 + 0.6) / 2 = 0.4 and (0.4 + 0.0) / 2 = 0.2.
  EXPECT_EQ(platform::render_for_device(stereo, 44100, 1, 1.0f), (std::vector<float>{0.4f, 0.2f}));
  // Zero gain keeps the length and silences every sample.
  EXPECT_EQ(platform::render_for_device(stereo, 44100, 2, 0.0f), (std::vector<float>{0, 0, 0, 0}));
}

TEST(SoundNames, StayInsideTheResourceFolder) {
  const fs::path dir = "/opt/pellomar";
  struct Case {
    std::string name;
    std::optional<fs::path> path;
  } cases[] = {
      {"sounds/default1.mp3", fs::path("/opt/pellomar/sounds/default1.mp3")},
      {"DATA:AUDIO/mpeg;base64,AAAA", fs::path("/opt/pellomar/DATA:AUDIO/mpeg;base64,AAAA")},
      {"/etc/passwd", std::nullopt},
      {"../secret.mp3", std::nullopt},
      {"sounds/../../etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  // Relative names are joined to the folder as they are. Absolute names, names that climb out with
  // "..", and empty names give nothing. Upper-case "DATA:" is only a file name.
  for (const auto& c : cases) EXPECT_EQ(market::sound_file_path(dir, c.name), c.path) << c.name;
}

TEST(SoundNames, DebugQuoting) {
  EXPECT_EQ(market::quoted_debug("/a b/c.mp3"), "\"/a b/c.mp3\"");
  // Backslashes and quotes are escaped with a backslash.
  EXPECT_EQ(market::quoted_debug("C:\\x\"y"), "\"C:\\\\x\\\"y\"");
  EXPECT_EQ(market::quoted_debug("a\nb\x01"), "\"a\\nb\\u{1}\"");
}

class Playback : public testing::Test {
 protected:
  // Each test gets its own capture configuration; its constructor sets ALSA_CONFIG_PATH and its
  // destructor unsets it.
  AlsaCapture alsa;
};

TEST_F(Playback, ContentDecidesWhateverTheMediaType) {
  struct Case {
    const char* media;
    int format;
  } cases[] = {{"audio/mpeg", kMp3}, {"audio/mpeg", kWav}, {"audio/wav", kMp3}, {"audio/ogg", kFlac}};
  for (const auto& c : cases) {
    // Removing the file means an empty result can only come from this playback.
    alsa.clear();
    EXPECT_EQ(play(data_url(c.media, make_tone(c.format)), 1.0f), "") << c.media;
    // The tone has 4410 frames, so more than 4000 samples shows the sound really went out.
    EXPECT_GT(alsa.samples().size(), 4000u) << c.media << " played nothing";
  }
}

TEST_F(Playback, VolumeIsALinearGain) {
  const std::string tone = data_url("audio/wav", make_tone(kWav, 0.25));
  play(tone, 1.0f);
  const auto unit = alsa.samples();
  play(tone, 0.0f);
  const auto silent = alsa.samples();
  // Volume 0 still plays the sound's full length, only silent.
  EXPECT_EQ(silent.size(), unit.size());  // silence for the sound's length
  EXPECT_EQ(AlsaCapture::peak(silent), 0.0f);
  play(tone, 2.0f);
  const auto loud = alsa.samples();
  EXPECT_NEAR(AlsaCapture::peak(unit), 0.25f, 0.01f);
  // Doubling the 0.25 peak gives about 0.5; the gain is applied linearly.
  EXPECT_NEAR(AlsaCapture::peak(loud), 0.50f, 0.02f);
}

TEST_F(Playback, DataUrlEdgeCases) {
  const std::string b64 = platform::base64_encode(make_tone(kWav));
  struct Case {
    std::string src;
    bool plays;
  } cases[] = {
      {"data:audio/wav;base64," + b64, true},
      // Only the text after the last comma is the content.
      {"data:audio/wav;base64,bm90IGF1ZGlv," + b64, true},
      // No comma: the whole text is taken as Base64, which it is not.
      {"data:audio" + b64, false},
      {"data:audio/wav;base64," + b64.substr(0, b64.size() - 1), false},  // padding missing
      {"data:audio/wav;base64, " + b64, false},                           // white space
      {"data:audio/wav;base64,bm90IGF1ZGlv", false},                      // Base64 of text, not sound
  };
  for (const auto& c : cases) {
    alsa.clear();
    // None of these failures says anything.
    EXPECT_EQ(play(c.src, 1.0f), "") << c.src.substr(0, 40);
    // The device is opened even when the source cannot be decoded, so the capture file exists with
    // no samples.
    EXPECT_TRUE(alsa.opened());
    EXPECT_EQ(!alsa.samples().empty(), c.plays) << c.src.substr(0, 40);
  }
}

TEST_F(Playback, FileReferences) {
  TempDir res;
  fs::create_directories(res / "sounds");
  std::ofstream(res / "sounds" / "default1.mp3", std::ios::binary) << make_tone(kMp3);

  // A successful playback writes nothing on stderr.
  EXPECT_EQ(play("sounds/default1.mp3", 1.0f, res.path()), "");
  EXPECT_GT(alsa.samples().size(), 4000u);

  struct Case {
    std::string src;
    std::string line;
  } cases[] = {
      {"sounds/default2.mp3",
       "[BACKEND SOUND] Файл не найден: " + market::quoted_debug((res / "sounds/default2.mp3").string())},
      // Upper case is not the data prefix: a file name like any other.
      {"DATA:AUDIO/wav;base64,AAAA",
       "[BACKEND SOUND] Файл не найден: " + market::quoted_debug((res / "DATA:AUDIO/wav;base64,AAAA").string())},
      {"../outside.mp3", "[BACKEND SOUND] Недопустимое имя звука: \"../outside.mp3\""},
      {"/etc/hostname", "[BACKEND SOUND] Недопустимое имя звука: \"/etc/hostname\""},
  };
  // Each failure gives exactly one tagged line: a missing file quotes the full joined path, a
  // refused name quotes the name as given.
  for (const auto& c : cases) EXPECT_EQ(sound_lines(play(c.src, 1.0f, res.path())), std::vector<std::string>{c.line});

  // No resource folder: nothing to play, nothing to say.
  alsa.clear();
  // With no resource folder, even a valid name plays nothing and logs nothing.
  EXPECT_EQ(play("sounds/default1.mp3", 1.0f, std::nullopt), "");
  EXPECT_TRUE(alsa.samples().empty());
}

TEST(PlaybackWithoutDevice, ReportsTheStreamOncePerCall) {
  AlsaCapture none(false);
  const std::string wav = data_url("audio/wav", make_tone(kWav));
  // A WAV, a missing file and malformed data alike: with no usable device the one tagged line is
  // the stream error, and the source's own fault is not reported.
  for (const std::string& src : {wav, std::string("sounds/missing.mp3"), std::string("data:audio,@@")}) {
    auto lines = sound_lines(play(src, 1.0f, fs::path("/nonexistent")));
    ASSERT_EQ(lines.size(), 1u) << src.substr(0, 30);
    EXPECT_EQ(lines[0].rfind("[BACKEND SOUND] Ошибка аудиопотока: ", 0), 0u) << lines[0];
  }
}

TEST(PlaySoundCommand, RepliesNullBeforeThePlaybackEnds) {
  AlsaCapture none(false);
  FakeApp app;
  CommandTable table = make_unbound_command_table();
  market::bind_alert_commands(table);
  auto reply = std::make_shared<RecordingReply>();
  StderrCapture err;
  // The reply comes while playback still runs.
  ASSERT_TRUE(dispatch(table, app, "play_native_sound", R"({"audioSrc":"sounds/default1.mp3","volume":0.5})", reply));
  ASSERT_TRUE(reply->wait());
  EXPECT_TRUE(reply->ok());
  EXPECT_TRUE(reply->value().is_null());
  // The playback goes on by itself and reports the missing device.
  EXPECT_TRUE(err.wait_for("[BACKEND SOUND] Ошибка аудиопотока: ")) << err.text();
}

TEST(DefaultSounds, LieInTheResourceFolderAndDecode) {
  for (const char* name : {"default1.mp3", "default2.mp3", "default3.mp3"}) {
    // The build directory and source directory are fixed at compile time; the copy served to the
    // page must match the program's byte for byte.
    const fs::path built = fs::path(PELLOMAR_BUILD_DIR) / "sounds" / name;
    const fs::path page = fs::path(PELLOMAR_SRC_DIR) / "src" / "sound" / name;
    std::ifstream a(built, std::ios::binary), b(page, std::ios::binary);
    const std::string x{std::istreambuf_iterator<char>(a), {}}, y{std::istreambuf_iterator<char>(b), {}};
    ASSERT_FALSE(x.empty()) << built;
    EXPECT_EQ(x, y) << name << ": the page's copy and the program's differ";
    std::string error;
    auto sound = platform::decode_audio(x, error);
    ASSERT_TRUE(sound) << name << ": " << error;
    // Each default sound must last longer than a quarter second, more than 11025 frames.
    EXPECT_GT(sound->frames(), 44100u / 4) << name;
  }
}

// An installed program keeps its sounds in <prefix>/share/pellomar; the build
// tree keeps them beside the program. A stray share/ folder without ours does
// not count.
TEST(DefaultSounds, ResourceFolderOfAnInstalledAndABuiltProgram) {
  TempDir temp;
  fs::create_directories(temp / "prefix/bin");
  fs::create_directories(temp / "prefix/share/other");
  fs::create_directories(temp / "build/sounds");
  // A share/ folder without pellomar/sounds in it is ignored, so the program's own folder is used.
  EXPECT_EQ(platform::resource_dir_for(temp / "prefix/bin"), temp / "prefix/bin");
  fs::create_directories(temp / "prefix/share/pellomar/sounds");
  // Once share/pellomar/sounds exists beside bin, that folder is chosen.
  EXPECT_EQ(platform::resource_dir_for(temp / "prefix/bin"), temp / "prefix/share/pellomar");
  // A build tree keeps its sounds folder in the program's own folder.
  EXPECT_EQ(platform::resource_dir_for(temp / "build"), temp / "build");
}

}  // namespace
}  // namespace pellomar::test
