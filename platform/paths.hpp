#pragma once
// The per-user folders of the program.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace pellomar::platform {

// The platform's per-user local application-data folder ($XDG_DATA_HOME, else
// ~/.local/share). Empty when neither can be found; `error` then says why.
std::optional<std::filesystem::path> local_data_dir(std::string& error);

// Creates `dir` and its missing parents; folders this call creates get mode
// 0700 and an existing `dir` is narrowed to 0700, since it holds keys and the
// password hash.
// `failed_at`, when given, is set to the folder that could not be made (the
// first missing one whose parent refused it).
std::error_code create_private_dir(const std::filesystem::path& dir, std::filesystem::path* failed_at = nullptr);

// Whether `path` lies on a file system mounted read-only (as ext4 remounts
// itself after a disk error).
bool on_read_only_file_system(const std::filesystem::path& path);

// A private temporary folder of the user's (0700, owned by us, not a link),
// created on first use under $XDG_RUNTIME_DIR or the system temporary folder.
std::optional<std::filesystem::path> private_temp_dir(std::string& error);

}  // namespace pellomar::platform
