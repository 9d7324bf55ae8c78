/*
 * Plays a sound the page names, either an inline base64 "data:audio" source or a file under the
 * resource folder. play_native_sound posts play_sound_blocking to the runtime's blocking work and
 * returns at once. That task opens the default output and a player, sets the volume, has
 * load_sound decode the sound, and plays it to the end. sound_file_path keeps file names relative
 * and free of "..", and quoted_debug escapes text for the log.
 */
#include "market/sound_commands.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/arg_decode.hpp"
#include "host/runtime.hpp"
#include "platform/audio_output.hpp"
#include "platform/secret_box.hpp"
#include "platform/log.hpp"

namespace pellomar::market {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDataPrefix = "data:audio";

std::optional<platform::DecodedSound> load_sound(const std::optional<fs::path>& resource_dir,
                                                 const std::string& audio_src) {
  std::string error;
  if (audio_src.compare(0, kDataPrefix.size(), kDataPrefix) == 0) {
    // The last comma splits off the payload, so "data:audio/mp3;base64,AAAA" decodes "AAAA".
    // Without a comma the whole string is decoded as base64.
    const auto comma = audio_src.rfind(',');
    const std::string_view payload =
        comma == std::string::npos ? std::string_view(audio_src) : std::string_view(audio_src).substr(comma + 1);
    auto bytes = platform::base64_decode(payload);
    // Text that is not base64 drops the sound without a log line.
    if (!bytes) return std::nullopt;
    return platform::decode_audio(*bytes, error);
  }
  // With no known resource folder, only inline sources can play.
  if (!resource_dir) return std::nullopt;
  auto path = sound_file_path(*resource_dir, audio_src);
  if (!path) {
    platform::log_err(fmt::format("[BACKEND SOUND] Недопустимое имя звука: {}", quoted_debug(short_text(audio_src))));
    return std::nullopt;
  }
  // The fclose deleter closes the file on every return path, including after decoding.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path->c_str(), "rb"), &std::fclose);
  if (!file) {
    platform::log_err(fmt::format("[BACKEND SOUND] Файл не найден: {}", quoted_debug(path->string())));
    return std::nullopt;
  }
  return platform::decode_audio(file.get(), error);
}

}  // namespace

std::optional<fs::path> sound_file_path(const fs::path& resource_dir, const std::string& name) {
  const fs::path rel(name);
  // An empty name or one with a root, such as "/x", is refused.
  if (name.empty() || rel.has_root_path()) return std::nullopt;
  // Any ".." part is refused, even one like "a/../b" that would stay inside the folder.
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  return resource_dir / rel;
}

std::string quoted_debug(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void play_sound_blocking(platform::AudioOutput& output, const std::optional<fs::path>& resource_dir,
                         const std::string& audio_src, float volume) {
  std::string error;
  // The output and player are opened before the sound is loaded, so a failure here skips decoding
  // entirely.
  auto stream = output.open_default(error);
  if (!stream) {
    platform::log_err(fmt::format("[BACKEND SOUND] Ошибка аудиопотока: {}", error));
    return;
  }
  auto player = stream->make_player(error);
  if (!player) {
    platform::log_err(fmt::format("[BACKEND SOUND] Ошибка sink: {}", error));
    return;
  }
  player->set_volume(volume);
  auto sound = load_sound(resource_dir, audio_src);
  if (!sound) return;
  player->append(std::move(*sound));
  player->play_to_end(error);
}

bool report_default_sounds(AppHandle& app) {
  auto dir = app.resource_dir();
  if (!dir) {
    platform::log_err("[BACKEND SOUND] the program's folder is unknown, the default sounds cannot be played: " +
                      dir.error());
    return false;
  }
  const fs::path sounds = *dir / "sounds";
  std::error_code ec;
  // Only default1.mp3 is checked; the other default sounds are assumed to be there with it.
  if (!fs::is_regular_file(sounds / "default1.mp3", ec)) {
    platform::log_err(fmt::format("[BACKEND SOUND] the default sounds are missing from {}", quoted_debug(sounds.string())));
    return false;
  }
  platform::log_out(fmt::format("[BACKEND SOUND] default sounds in {}", quoted_debug(sounds.string())));
  return true;
}

CommandResult play_native_sound(AppHandle& app, std::string audio_src, float volume) {
  auto found = app.resource_dir();
  // A failed lookup becomes nullopt rather than an error, so data sources still play.
  std::optional<fs::path> resource_dir = found ? std::optional(*found) : std::nullopt;
  app.runtime().post_blocking([resource_dir = std::move(resource_dir), audio_src = std::move(audio_src), volume] {
    play_sound_blocking(platform::default_audio_output(), resource_dir, audio_src, volume);
  });
  // Success means only that the sound was queued. Failures to play appear only in the log.
  return CommandResult::success(nullptr);
}

}  // namespace pellomar::market
