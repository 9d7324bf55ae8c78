#pragma once
// The running program and processes it leaves behind.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::platform {

// The file of the running program, or empty with the system's reason.
std::optional<std::filesystem::path> running_program_path(std::string& error);

// The folder that holds the running program.
std::optional<std::filesystem::path> program_dir(std::string& error);

// The folder of the program's resource files (the default sounds) for a
// program in `program_dir`: the installed data folder (<prefix>/share/pellomar
// beside <prefix>/bin) when it exists, else the program's own folder, which is
// where the build tree keeps them.
std::filesystem::path resource_dir_for(const std::filesystem::path& program_dir);

// resource_dir_for() of the running program.
std::optional<std::filesystem::path> resource_dir(std::string& error);

// Starts `argv` (argv[0] an absolute path) in a session of its own, with the
// standard streams on /dev/null and no other descriptor inherited, and does not
// wait for it. Empty on success, otherwise the system's reason.
std::optional<std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace pellomar::platform
