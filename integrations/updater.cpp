#include "integrations/updater.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "host/runtime.hpp"
#include "integrations/http_text.hpp"
#include "integrations/minisign.hpp"
#include "integrations/update_version.hpp"
#include "net/http_client.hpp"
#include "platform/atomic_file.hpp"
#include "platform/await_on.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace pellomar::integrations {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kElfMagic = "\x7f" "ELF";
constexpr const char* kBadSignatureText = "Подпись установщика не прошла проверку. Обновление отменено.";

// A running download, which cancel_updates() stops until its installer is
// committed (takes its name); from then on the update goes ahead.
struct Download {
  explicit Download(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(ex)), wake(strand) {
    wake.expires_at(boost::asio::steady_timer::time_point::max());
  }
  enum class Stage { running, cancelled, committed };
  bool cancelled() {
    std::lock_guard lock(mutex);
    return stage == Stage::cancelled;
  }
  // False when the user's cancel came first.
  bool commit() {
    std::lock_guard lock(mutex);
    if (stage == Stage::cancelled) return false;
    stage = Stage::committed;
    return true;
  }
  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::steady_timer wake;  // its wait ends when cancelled
  std::mutex mutex;
  Stage stage = Stage::running;
};

std::mutex downloads_mutex;
std::vector<std::weak_ptr<Download>> downloads;
// Set once an installer is committed and kept until the process ends (or
// the update fails after all): the download itself is gone by then, and a
// cancel in the pause before the end must still be refused.
bool update_committed = false;  // under downloads_mutex
// What the last restart script could not do, until the page has said it.
std::vector<std::string> reported_failures;  // under downloads_mutex

void set_committed(bool committed) {
  std::lock_guard lock(downloads_mutex);
  update_committed = committed;
}

void enrol(const std::shared_ptr<Download>& download) {
  std::lock_guard lock(downloads_mutex);
  std::erase_if(downloads, [](const auto& d) { return d.expired(); });
  downloads.push_back(download);
}

// Runs on the download's strand, as cancel_updates' wake-up does.
boost::asio::awaitable<std::optional<net::HttpResult>> fetch_unless_cancelled(const net::HttpClient& client,
                                                                              net::HttpRequest request,
                                                                              Download& download) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (download.cancelled()) co_return std::nullopt;
  boost::system::error_code ec;
  auto outcome = co_await (client.send(std::move(request)) ||
                           download.wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

Result<void> file_result(std::error_code ec) {
  if (ec) return Error{platform::file_error_text(ec)};
  return {};
}

// The platform's answers in the one form.
Result<fs::path> temp_folder(const UpdateOptions& options) {
  if (options.temp_dir) return *options.temp_dir;
  std::string error;
  if (auto dir = platform::private_temp_dir(error)) return *dir;
  return Error{error};
}

Result<fs::path> program_path(const UpdateOptions& options) {
  if (options.program) return *options.program;
  std::string error;
  if (auto path = platform::running_program_path(error)) return *path;
  return Error{error};
}

Result<net::HttpClient> download_client(const UpdateOptions& options) {
  net::HttpClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.extra_ca_file = options.extra_ca_file;
  client_options.max_body_bytes = options.max_bytes;
  std::string error;
  auto client = net::HttpClient::create(std::move(client_options), error);
  if (!client) return Error{error};
  return std::move(*client);
}

Result<void> verify_signature(const UpdateOptions& options, const std::string& signature, const fs::path& file) {
  auto verified = verify_file_with_encoded_files(options.public_key, signature, file);
  if (verified) return {};
  platform::log_out(fmt::format("[UPDATER] Подпись не принята: {}", verified.error()));
  return Error{kBadSignatureText};
}

// The version the signature vouches for must be newer than the running one
// and the one the user was offered: an older signed installer cannot come
// back under a newer manifest version. Checked before anything is fetched.
Result<void> check_signed_version(const UpdateOptions& options, const std::string& signature) {
  auto trusted = trusted_comment_of(options.public_key, signature);
  if (!trusted) {
    platform::log_out(fmt::format("[UPDATER] Подпись не принята: {}", trusted.error()));
    return Error{kBadSignatureText};
  }
  const auto version = signed_version(*trusted);
  if (!version) return Error{"В подписи установщика не указана его версия. Обновление отменено."};
  const bool as_offered = !is_newer_version(*version, options.offered_version) &&
                          !is_newer_version(options.offered_version, *version);
  if (!options.offered_version.empty() && !as_offered)
    return Error{fmt::format("Установщик подписан для версии {}, а предложена версия {}. Обновление отменено.", *version,
                             options.offered_version)};
  if (!is_newer_version(*version, options.running_version))
    return Error{fmt::format("Установщик версии {} не новее установленной версии {}. Обновление отменено.", *version,
                             options.running_version)};
  return {};
}

// The restart script copies the new program beside the old one and renames
// it over it: the folder must take both.
Result<void> check_replaceable(const fs::path& program) {
  const fs::path folder = program.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
  return Error{fmt::format("Программа установлена в папку {}, в которую ей нельзя писать (так бывает после "
                           "установки с правами администратора), поэтому обновление не сможет её заменить. "
                           "Обновите программу тем же способом, каким устанавливали.",
                           folder.string())};
}

Result<void> start_script(const UpdateOptions& options, const std::vector<std::string>& argv) {
  if (options.start) return options.start(argv);
  if (auto failed = platform::start_detached(argv)) return Error{*failed};
  return {};
}

// Downloads `url` into `part` (the installer's file, not yet named) and
// checks what came: a success status, the size and the program's mark.
boost::asio::awaitable<Result<void>> download_installer(const UpdateOptions& options, const std::string& url,
                                                        platform::StagedFile& part, Download& download) {
  auto client = download_client(options);
  if (!client) co_return client.failure();
  std::size_t size = 0;
  std::string head;  // the first bytes, for the installer's mark
  net::HttpRequest request;
  request.url = url;
  request.max_redirects = options.max_redirects;
  request.body_sink = [&](std::string_view piece) {
    if (download.cancelled()) return false;
    if (head.size() < kElfMagic.size()) head.append(piece.substr(0, kElfMagic.size() - head.size()));
    size += piece.size();
    return !part.append(piece);
  };
  auto result = co_await platform::await_on(download.strand, fetch_unless_cancelled(*client, std::move(request), download));
  if (download.cancelled()) {
    platform::log_out("[UPDATER] Скачивание отменено.");
    co_return Error{kUpdateCancelled};
  }
  if (!*result) {
    if (part.error()) co_return Error{platform::file_error_text(part.error())};
    co_return Error{result->error.text};
  }
  const auto& response = *result->response;
  if (response.status < 200 || response.status > 299)
    co_return Error{fmt::format("Сервер вернул ошибку {} при скачивании обновления", status_with_reason(response.status))};
  if (size < kMinInstallerBytes || head != kElfMagic)
    co_return Error{"Скачанный файл не является установщиком. Проверьте, что релиз опубликован полностью."};
  co_return file_result(part.finish());
}

// The committed installer takes its name; the restart script is written and started.
boost::asio::awaitable<Result<void>> put_in_place(const UpdateOptions& options, const fs::path& installer,
                                                  const fs::path& program, const fs::path& dir,
                                                  platform::StagedFile& part) {
  if (auto committed = file_result(part.commit()); !committed) co_return committed;
  platform::log_out("[UPDATER] Файл скачан. Подготовка установки...");

  const fs::path script = dir / kScriptName;
  const fs::path log = options.log_dir.value_or(dir) / kUpdateLogName;
  if (auto written = file_result(platform::write_file_atomic(
          script, restart_script(installer, program, static_cast<long>(::getpid()), log), 0700));
      !written)
    co_return written;

  platform::log_out("[UPDATER] Запуск сценария установки...");
  if (auto started = start_script(options, {"/bin/sh", script.string()}); !started) co_return started;
  platform::log_out("[UPDATER] Установка запущена, приложение перезапустится автоматически.");
  co_return Result<void>{};
}

// Every step up to the start of the restart script; the first failure ends it.
boost::asio::awaitable<Result<void>> install(const UpdateOptions& options, const std::string& url,
                                            const std::string& signature) {
  // A program its user cannot replace (installed with administrator rights)
  // is never downloaded for: the script could only fail after the program closed.
  auto program = program_path(options);
  if (!program) co_return program.failure();
  if (auto replaceable = check_replaceable(*program); !replaceable) co_return replaceable;
  // Without a key no installer can pass the check: none is fetched.
  if (options.public_key.empty()) co_return Error{kNoUpdateKey};
  if (auto version = check_signed_version(options, signature); !version) co_return version;
  platform::log_out("[UPDATER] Начинаем скачивание обновления...");
  auto dir = temp_folder(options);
  if (!dir) co_return dir.failure();

  // The body goes straight to a file beside the installer's name; it takes
  // that name only once it is checked, and is removed on any failure.
  const fs::path installer = *dir / kInstallerName;
  platform::StagedFile part(installer, 0700);
  if (auto made = file_result(part.error()); !made) co_return made;
  auto download = std::make_shared<Download>(co_await boost::asio::this_coro::executor);
  enrol(download);
  if (auto fetched = co_await download_installer(options, url, part, *download); !fetched) co_return fetched;

  // Nothing takes the installer's name before the signature holds.
  if (auto verified = verify_signature(options, signature, part.temp_path()); !verified) co_return verified;
  // The last point a cancel stops the update: the installer is committed here.
  if (!download->commit()) co_return Error{kUpdateCancelled};
  set_committed(true);
  auto installed = co_await put_in_place(options, installer, *program, *dir, part);
  if (!installed) set_committed(false);
  co_return installed;
}

}  // namespace

Result<bool> cancel_updates() {
  std::lock_guard lock(downloads_mutex);
  if (update_committed) return Error{kUpdateCommitted};
  bool any = false;
  for (const auto& weak : downloads) {
    auto download = weak.lock();
    if (!download) continue;
    std::lock_guard stage_lock(download->mutex);
    if (download->stage == Download::Stage::committed) return Error{kUpdateCommitted};
    if (download->stage == Download::Stage::cancelled) continue;
    download->stage = Download::Stage::cancelled;
    boost::asio::post(download->strand, [download] { download->wake.cancel(); });
    any = true;
  }
  return any;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string restart_script(const fs::path& installer, const fs::path& program, long pid, const fs::path& log,
                           int wait_tenths) {
  const std::string inst = shell_quote(installer.string());
  const std::string prog = shell_quote(program.string());
  const std::string staged = shell_quote(program.parent_path().string() + "/.pellomar_update.new");
  return fmt::format(
      "#!/bin/sh\n"
      "# Progress and failures go to the log in the data folder: the program\n"
      "# prints a failure at its next start, so the user learns of it.\n"
      "log={log}\n"
      "say() {{ printf '%s %s\\n' \"$(date -u +%Y-%m-%dT%H:%M:%SZ)\" \"$1\" >>\"$log\" 2>/dev/null; }}\n"
      ": >\"$log\" 2>/dev/null\n"
      "say 'update: waiting for the running program (pid {pid}) to end'\n"
      "# Wait for the current app to exit: it holds the data folder's lock, and\n"
      "# the new program would not start beside it. A zombie, or a process\n"
      "# being reaped, counts as gone; once gone it is never looked at again,\n"
      "# so a reaping seen half-way cannot read as running.\n"
      "pid={pid}\n"
      "running() {{ [ -d /proc/$pid ] && ! grep -q '^State:[[:space:]]*[ZX]' /proc/$pid/status 2>/dev/null; }}\n"
      "n=0\n"
      "while running; do\n"
      "  # A program that still runs is never replaced under it.\n"
      "  if [ $n -ge {wait} ]; then\n"
      "    say '{failed}the program (pid {pid}) was still running; the update was not installed'\n"
      "    rm -f -- {inst} \"$0\"\n"
      "    exit 1\n"
      "  fi\n"
      "  sleep 0.1\n"
      "  n=$((n + 1))\n"
      "done\n"
      "# Copy beside the program, then rename over it: the program file is\n"
      "# either the old one or the new one, never half of either.\n"
      "if cp -- {inst} {staged} 2>>\"$log\" && chmod 755 {staged} 2>>\"$log\" && mv -f -- {staged} {prog} 2>>\"$log\"; then\n"
      "  say 'update: the new program is in place'\n"
      "  # Its copy is in place: the download is not kept in the temporary folder.\n"
      "  rm -f -- {inst}\n"
      "else\n"
      "  rm -f -- {staged} {inst}\n"
      "  say '{failed}the new program could not replace '{prog}'; the old version was started again'\n"
      "fi\n"
      "{prog} </dev/null >/dev/null 2>&1 &\n"
      "say 'update: the program was started'\n"
      "rm -f -- \"$0\"\n",
      fmt::arg("log", shell_quote(log.string())), fmt::arg("pid", pid), fmt::arg("wait", wait_tenths),
      fmt::arg("failed", kUpdateFailedMark), fmt::arg("inst", inst), fmt::arg("staged", staged),
      fmt::arg("prog", prog));
}

std::vector<std::string> report_update_failure(const fs::path& data_dir) {
  const fs::path log = data_dir / kUpdateLogName;
  std::error_code ec;
  auto text = platform::read_file(log, ec, std::size_t{1} << 20);
  if (!text) return {};
  std::vector<std::string> failures;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    if (auto at = line.find(kUpdateFailedMark); at != std::string_view::npos)
      failures.emplace_back(line.substr(at + kUpdateFailedMark.size()));
    start = end + 1;
  }
  for (const auto& f : failures) platform::log_err("[UPDATER] Обновление не установлено: " + f);
  if (!failures.empty()) {
    std::lock_guard lock(downloads_mutex);
    reported_failures = failures;
  }
  // Set aside, so the next start stays quiet; kept for whoever looks into it.
  fs::rename(log, data_dir / (std::string(kUpdateLogName) + ".old"), ec);
  if (ec) fs::remove(log, ec);
  return failures;
}

boost::asio::awaitable<CommandResult> manual_update(UpdateOptions options, std::string url, std::string signature) {
  auto installed = co_await install(options, url, signature);
  if (!installed) co_return CommandResult::failure(installed.error());
  co_await sleep_for_ms(options.exit_delay.count());
  (options.exit ? options.exit : end_process)(0);
  set_committed(false);
  co_return CommandResult::failure("the process did not end");
}

std::optional<std::string> take_update_failure() {
  std::vector<std::string> failures;
  {
    std::lock_guard lock(downloads_mutex);
    failures.swap(reported_failures);
  }
  if (failures.empty()) return std::nullopt;
  std::string details;
  for (const auto& f : failures) details += (details.empty() ? "" : "; ") + f;
  return fmt::format("Обновление не установлено, работает прежняя версия программы. Если её папка закрыта для "
                     "записи, обновите программу тем же способом, каким устанавливали. ({})",
                     details);
}

}  // namespace pellomar::integrations
