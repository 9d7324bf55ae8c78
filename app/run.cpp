/*
 * Starts the program. It asks the platform to keep the process memory private, logging the reason
 * if that fails but carrying on. It then builds the configuration on a dedicated thread and waits
 * for it. Finally it hands the configuration, the set-up hooks and the command table to the shell.
 * Both start failures exit with 101.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "app/start_failure_text.hpp"
#include "config/app_config.hpp"
#include "host/app_handle.hpp"
#include "platform/log.hpp"
#include "platform/secret_memory.hpp"
#include "shell/shell.hpp"

namespace pellomar {
namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes, the stack size for the configuration build.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Shared with the builder thread. The main thread reads it only after the join, so it needs no
// lock.
struct ConfigJob {
  std::optional<config::AppConfig> config;
  std::string error;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // The exception is caught here so the failure reaches the main thread as text in job.error.
  try {
    job->config = config::build_app_config();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  platform::log_err(message);
  // std::exit does not return, which matches the [[noreturn]] on fatal.
  std::exit(101);
}

}  // namespace

int run() {
  // Before any password or key can arrive: no core file, no reading of this
  // process's memory by the user's other programs.
  if (auto why = platform::keep_memory_private(); !why.empty()) platform::log_err("[START] " + why);
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number rather than setting errno, so rc itself goes to
  // strerror.
  if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  // An empty config means build_app_config threw; job.error holds the exception's text.
  if (!job.config) {
    platform::log_err(fmt::format("error while building the shell configuration: {}", job.error));
    return 101;
  }

  ShellHooks hooks;
  hooks.setup = [](AppHandle& app) { return run_setup(app); };
  hooks.explain_setup_failure = [](AppHandle& app, const Error& error) {
    auto dir = app.app_data_dir();
    // Without a data folder the explainer gets nullopt and chooses its "no data folder" text.
    return explain_setup_failure(dir ? std::optional(*dir) : std::nullopt, error);
  };
  hooks.commands = &command_table();
  return run_shell(*job.config, std::move(hooks));
}

}  // namespace pellomar
