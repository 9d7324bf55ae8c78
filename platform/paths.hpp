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
std::error_code create_private_dir(const std::filesystem::path& dir);

// A private temporary folder of the user's (0700, owned by us, not a link),
// created on first use under $XDG_RUNTIME_DIR or the system temporary folder.
std::optional<std::filesystem::path> private_temp_dir(std::string& error);

}  // namespace pellomar::platform
