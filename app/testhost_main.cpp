// pellomar-testhost --data-dir DIR [--update-key BASE64] [--app-version V]:
// the loopback test host (loopback_host.hpp).
//
// The two options exist only in this test build, so a browser test can play
// an accepted update end to end: --update-key trusts the test's own minisign
// public key (Base64 of the key file) in place of the built-in one, and
// --app-version makes the host answer as another release. The shipped program
// (main.cpp) reads no command line: its update key is the one it was built
// with and nothing at run time replaces it.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "config/app_config.hpp"
#include "platform/log.hpp"
#include "platform/secret_memory.hpp"
#include "shell/loopback_host.hpp"

namespace {

int usage() {
  std::cerr << "usage: pellomar-testhost --data-dir DIR [--update-key BASE64] [--app-version VERSION]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: the browser tests type passwords and keys too.
  if (auto why = pellomar::platform::keep_memory_private(); !why.empty())
    pellomar::platform::log_err("[START] " + why);
  std::filesystem::path data_dir;
  std::optional<std::string> update_key, app_version;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--data-dir") == 0 && has_value) data_dir = argv[++i];
    else if (std::strcmp(argv[i], "--update-key") == 0 && has_value) update_key = argv[++i];
    else if (std::strcmp(argv[i], "--app-version") == 0 && has_value) app_version = argv[++i];
    else return usage();
  }
  if (data_dir.empty()) return usage();
  std::signal(SIGPIPE, SIG_IGN);
  pellomar::config::AppConfig config;
  try {
    config = pellomar::config::build_app_config();
  } catch (const std::exception& e) {
    std::cerr << "error while building the shell configuration: " << e.what() << "\n";
    return 101;
  }
  if (update_key) config.updater.pubkey = *update_key;
  if (app_version) {
    auto version = pellomar::config::parse_semver(*app_version);
    if (!version) {
      std::cerr << "--app-version: not a semantic version: " << *app_version << "\n";
      return 2;
    }
    config.version = *version;
  }
  return pellomar::shell::run_loopback_host(config, pellomar::command_table(), std::filesystem::absolute(data_dir),
                                            [](pellomar::AppHandle& app) { return pellomar::run_setup(app); });
}
