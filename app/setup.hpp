#pragma once
// The set-up step: data folder, journal database, shared state, market tasks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace pellomar::platform {
class Clock;
}

namespace pellomar {

class AppHandle;

struct TaskStarters {
  std::function<void(AppHandle&, std::filesystem::path)> scanner;
  std::function<void(AppHandle&, std::filesystem::path)> proximity_tracker;
};

// The scanner and the proximity tracker of the market area.
TaskStarters market_task_starters();

// Runs once on the main thread when the window exists. Returns the error when
// the program must end ("no app dir: ..." or the database's own text).
std::optional<Error> run_setup(AppHandle& app, const TaskStarters& tasks, const platform::Clock& clock);
std::optional<Error> run_setup(AppHandle& app);

}  // namespace pellomar
