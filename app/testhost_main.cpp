// pellomar-testhost --data-dir DIR: the loopback test host (loopback_host.hpp).
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "config/app_config.hpp"
#include "shell/loopback_host.hpp"

int main(int argc, char** argv) {
  std::filesystem::path data_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) data_dir = argv[++i];
    else {
      std::cerr << "usage: pellomar-testhost --data-dir DIR\n";
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::cerr << "usage: pellomar-testhost --data-dir DIR\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  pellomar::config::AppConfig config;
  try {
    config = pellomar::config::build_app_config();
  } catch (const std::exception& e) {
    std::cerr << "error while building the shell configuration: " << e.what() << "\n";
    return 101;
  }
  return pellomar::shell::run_loopback_host(config, pellomar::command_table(), std::filesystem::absolute(data_dir),
                                            [](pellomar::AppHandle& app) { return pellomar::run_setup(app); });
}
