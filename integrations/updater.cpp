#include "integrations/updater.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "host/runtime.hpp"
#include "integrations/http_text.hpp"
#include "integrations/minisign.hpp"
#include "net/http_client.hpp"
#include "platform/atomic_file.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace pellomar::integrations {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kElfMagic = "\x7f" "ELF";

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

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
      "    rm -f -- \"$0\"\n"
      "    exit 1\n"
      "  fi\n"
      "  sleep 0.1\n"
      "  n=$((n + 1))\n"
      "done\n"
      "# Copy beside the program, then rename over it: the program file is\n"
      "# either the old one or the new one, never half of either.\n"
      "if cp -- {inst} {staged} 2>>\"$log\" && chmod 755 {staged} 2>>\"$log\" && mv -f -- {staged} {prog} 2>>\"$log\"; then\n"
      "  say 'update: the new program is in place'\n"
      "else\n"
      "  rm -f -- {staged}\n"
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
  // Set aside, so the next start stays quiet; kept for whoever looks into it.
  fs::rename(log, data_dir / (std::string(kUpdateLogName) + ".old"), ec);
  if (ec) fs::remove(log, ec);
  return failures;
}

boost::asio::awaitable<CommandResult> manual_update(UpdateOptions options, std::string url, std::string signature) {
  // Without a key no installer can pass the check: none is fetched.
  if (options.public_key.empty()) co_return CommandResult::failure(kNoUpdateKey);
  platform::log_out("[UPDATER] Начинаем скачивание обновления...");
  net::HttpClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.extra_ca_file = options.extra_ca_file;
  std::string error;
  auto client = net::HttpClient::create(std::move(client_options), error);
  if (!client) co_return CommandResult::failure(error);

  net::HttpRequest request;
  request.url = url;
  request.max_redirects = options.max_redirects;
  auto result = co_await client->send(std::move(request));
  if (!result) co_return CommandResult::failure(result.error.text);
  const auto& response = *result.response;
  if (response.status < 200 || response.status > 299)
    co_return CommandResult::failure(
        fmt::format("Сервер вернул ошибку {} при скачивании обновления", status_with_reason(response.status)));
  const std::string& body = response.body;
  if (body.size() < kMinInstallerBytes || body.compare(0, kElfMagic.size(), kElfMagic) != 0)
    co_return CommandResult::failure(
        "Скачанный файл не является установщиком. Проверьте, что релиз опубликован полностью.");

  // Nothing is written before the signature holds.
  if (!verify_with_encoded_files(options.public_key, signature, body, error)) {
    platform::log_out(fmt::format("[UPDATER] Подпись не принята: {}", error));
    co_return CommandResult::failure("Подпись установщика не прошла проверку. Обновление отменено.");
  }

  fs::path dir;
  if (options.temp_dir) dir = *options.temp_dir;
  else if (auto d = platform::private_temp_dir(error)) dir = *d;
  else co_return CommandResult::failure(error);

  const fs::path installer = dir / kInstallerName;
  if (auto ec = platform::write_file_atomic(installer, body, 0700))
    co_return CommandResult::failure(platform::file_error_text(ec));
  platform::log_out("[UPDATER] Файл скачан. Подготовка установки...");

  fs::path program;
  if (options.program) program = *options.program;
  else if (auto p = platform::running_program_path(error)) program = *p;
  else co_return CommandResult::failure(error);

  const fs::path script = dir / kScriptName;
  const fs::path log = options.log_dir.value_or(dir) / kUpdateLogName;
  if (auto ec = platform::write_file_atomic(
          script, restart_script(installer, program, static_cast<long>(::getpid()), log), 0700))
    co_return CommandResult::failure(platform::file_error_text(ec));

  platform::log_out("[UPDATER] Запуск сценария установки...");
  const std::vector<std::string> argv{"/bin/sh", script.string()};
  if (auto failed = options.start ? options.start(argv) : platform::start_detached(argv))
    co_return CommandResult::failure(*failed);
  platform::log_out("[UPDATER] Установка запущена, приложение перезапустится автоматически.");

  co_await sleep_for_ms(options.exit_delay.count());
  (options.exit ? options.exit : end_process)(0);
  co_return CommandResult::failure("the process did not end");
}

}  // namespace pellomar::integrations
