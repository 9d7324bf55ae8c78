#pragma once
// The running program and processes it leaves behind.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::platform {

// The file of the running program, or empty with the system's reason.
std::optional<std::filesystem::path> running_program_path(std::string& error);

// The folder that holds the running program (its resource folder).
std::optional<std::filesystem::path> program_dir(std::string& error);

// Starts `argv` (argv[0] an absolute path) in a session of its own, with the
// standard streams on /dev/null and no other descriptor inherited, and does not
// wait for it. Empty on success, otherwise the system's reason.
std::optional<std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace pellomar::platform
