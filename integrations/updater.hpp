#pragma once
// manual_update: download the new program, check that it is one and that it
// carries a valid signature of the update key, and only then write it with a
// restart script into the private temporary folder, start the script and end.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/command.hpp"
#include "platform/result.hpp"

namespace pellomar::integrations {

inline constexpr const char* kInstallerName = "pellomar_update";
inline constexpr const char* kScriptName = "pellomar_update.sh";
inline constexpr std::size_t kMinInstallerBytes = 1024;

struct UpdateOptions {
  std::string public_key;  // the minisign public key file, Base64
  std::string extra_ca_file;
  // The running program's version, and the one the page offered the user
  // (empty: not given).
  std::string running_version;
  std::string offered_version;
  std::chrono::milliseconds timeout{300'000};
  std::chrono::milliseconds exit_delay{600};
  int max_redirects = 10;  // release hosts redirect to their file store
  std::size_t max_bytes = std::size_t{256} << 20;  // the largest installer taken
  // Empty: the private temporary folder and the running program.
  std::optional<std::filesystem::path> temp_dir;
  std::optional<std::filesystem::path> program;
  // Where the restart script writes its log; empty: the temporary folder.
  std::optional<std::filesystem::path> log_dir;
  // Start the script and end the process; tests replace them.
  std::function<Result<void>(const std::vector<std::string>&)> start;
  std::function<void(int)> exit;
};

// The refusal of a download stopped by cancel_updates().
inline constexpr const char* kUpdateCancelled = "Обновление отменено пользователем.";
// The refusal of a cancel that came once the installer was accepted.
inline constexpr const char* kUpdateCommitted =
    "Установщик уже проверен и устанавливается: отменить обновление нельзя. Приложение перезапустится.";
// The refusal of a build that has no update key.
inline constexpr const char* kNoUpdateKey = "Обновления отключены в этой сборке: ключ обновлений не задан.";

boost::asio::awaitable<CommandResult> manual_update(UpdateOptions options, std::string url, std::string signature);

// Stops every running download of manual_update (the user's cancel): each
// fails with kUpdateCancelled and removes what it wrote. True when it stopped
// one, false when none was running; refused with kUpdateCommitted once an
// installer has been accepted, which then goes ahead.
Result<bool> cancel_updates();

// The restart script's log in the data folder, and the mark of its failure lines.
inline constexpr const char* kUpdateLogName = "update.log";
inline constexpr std::string_view kUpdateFailedMark = "FAILED: ";

// The restart script: waits up to `wait_tenths` tenths of a second for
// process `pid` to end (and gives up, replacing nothing, when it does not),
// puts `installer` in place of `program` atomically, starts the program (the
// old one when the new one could not be put in place) and deletes itself.
// Its progress and failures go to `log`.
std::string restart_script(const std::filesystem::path& installer, const std::filesystem::path& program, long pid,
                           const std::filesystem::path& log, int wait_tenths = 600);

// At start-up: the failure lines the last restart script left in the data
// folder's log, printed once (the log is then set aside). Returns them.
std::vector<std::string> report_update_failure(const std::filesystem::path& data_dir);

// What report_update_failure found, as the page tells it; once, then none.
std::optional<std::string> take_update_failure();

// `text` as one word for /bin/sh, in single quotes.
std::string shell_quote(const std::string& text);

}  // namespace pellomar::integrations
