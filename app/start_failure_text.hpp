#pragma once
// What the start-failure dialog tells the user of a failed set-up step:
// what failed, which file, and what to do about it.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "shell/start_failure.hpp"

namespace pellomar {

// `data_dir` is the data folder (none when the platform has none); `failed`
// is the set-up step's error: its text is quoted, its kind and the journal
// file's state choose the advice. Looks at the file, never changes it.
shell::StartFailure explain_setup_failure(const std::optional<std::filesystem::path>& data_dir, const Error& failed);

}  // namespace pellomar
