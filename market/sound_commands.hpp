#pragma once
// play_native_sound: an alert sound from a data URL or from the program's
// resource folder, played on the blocking pool while the page goes on.
#include <filesystem>
#include <optional>
#include <string>

#include "host/command.hpp"

namespace pellomar::platform {
class AudioOutput;
}

namespace pellomar::market {

// Hands the playback to the blocking pool and replies null at once; whatever
// the playback meets is reported on stderr only.
CommandResult play_native_sound(AppHandle& app, std::string audio_src, float volume);

// One playback, start to end, on the calling thread. `resource_dir` empty:
// the folder could not be determined, so a file reference plays nothing.
void play_sound_blocking(platform::AudioOutput& output, const std::optional<std::filesystem::path>& resource_dir,
                         const std::string& audio_src, float volume);

// The path of a sound file named `name` inside `resource_dir`, or empty when
// the name would leave the folder (absolute, or with a ".." part).
std::optional<std::filesystem::path> sound_file_path(const std::filesystem::path& resource_dir,
                                                     const std::string& name);

// At start-up: logs the folder of the default sounds ("sounds/" in the
// resource folder), or, on stderr, where they were looked for and not found.
// True when they are there.
bool report_default_sounds(AppHandle& app);

// `text` in double quotes with backslashes, quotes and control characters
// escaped, as the log lines show paths.
std::string quoted_debug(const std::string& text);

}  // namespace pellomar::market
