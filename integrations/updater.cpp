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

std::string restart_script(const fs::path& installer, const fs::path& program, long pid) {
  const std::string inst = shell_quote(installer.string());
  const std::string prog = shell_quote(program.string());
  const std::string staged = shell_quote(program.parent_path().string() + "/.pellomar_update.new");
  return fmt::format(
      "#!/bin/sh\n"
      "# Wait for the current app to exit: it holds the data folder's lock, and\n"
      "# the new program would not start beside it. A zombie counts as gone.\n"
      "pid={pid}\n"
      "n=0\n"
      "while [ -d /proc/$pid ] && ! grep -q '^State:[[:space:]]*Z' /proc/$pid/status 2>/dev/null && [ $n -lt 600 ]; do\n"
      "  sleep 0.1\n"
      "  n=$((n + 1))\n"
      "done\n"
      "# Copy beside the program, then rename over it: the program file is\n"
      "# either the old one or the new one, never half of either.\n"
      "if cp -- {inst} {staged} && chmod 755 {staged} && mv -f -- {staged} {prog}; then :; else rm -f -- {staged}; fi\n"
      "{prog} </dev/null >/dev/null 2>&1 &\n"
      "rm -f -- \"$0\"\n",
      fmt::arg("pid", pid), fmt::arg("inst", inst), fmt::arg("staged", staged), fmt::arg("prog", prog));
}

boost::asio::awaitable<CommandResult> manual_update(UpdateOptions options, std::string url, std::string signature) {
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
  if (auto ec = platform::write_file_atomic(script, restart_script(installer, program, static_cast<long>(::getpid())), 0700))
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
