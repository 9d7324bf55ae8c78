#include "integrations/terminal_bridge.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "host/arg_decode.hpp"
#include "integrations/http_text.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/log.hpp"

namespace pellomar::integrations {
namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Only ASCII letters and the long s (U+017F, whose capital is "S") can become
// "S" or "F" under full case mapping; anything else stays unequal to both.
std::string market_type_upper(const std::string& s) {
  if (s == "\xC5\xBF") return "S";
  std::string out = s;
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Unicode white space at either end.
std::string trim_unicode_space(const std::string& s) {
  static const std::string_view kSpaces[] = {
      " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::string_view v = s;
  for (bool changed = true; changed && !v.empty();) {
    changed = false;
    for (auto sp : kSpaces) {
      if (v.substr(0, sp.size()) == sp) v.remove_prefix(sp.size()), changed = true;
      if (v.size() >= sp.size() && v.substr(v.size() - sp.size()) == sp) v.remove_suffix(sp.size()), changed = true;
    }
  }
  return std::string(v);
}

bool has_control_char(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The symbol as one path segment: "." and ".." would otherwise be read as
// the current and the parent folder of the path.
std::string path_segment(const std::string& symbol) {
  if (symbol == ".") return "%2E";
  if (symbol == "..") return "%2E%2E";
  return net::percent_encode(symbol);
}

// Whether `url` names the configured terminal: same scheme, host and port.
// An address that does not parse is left to the client, which refuses it.
bool is_configured_terminal(const TerminalOptions& options, const std::string& url) {
  std::string error;
  auto parsed = net::parse_url(url, error);
  return !parsed || (parsed->scheme == options.scheme && ascii_lower(parsed->host) == ascii_lower(options.host) &&
                     parsed->port == options.port);
}

// The client's text with the address it quotes cut after `head` (the part of
// our own making): a long symbol or path from the page is not echoed whole.
std::string with_short_address(std::string text, const std::string& url, std::string_view head) {
  if (auto at = text.find(url); at != std::string::npos && url.size() > head.size())
    text.replace(at, url.size(), std::string(head) + short_text(std::string_view(url).substr(head.size())));
  return text;
}

// "scheme://host:port" of an address: up to the first "/", "?" or "#" after "//".
std::string_view origin_of(std::string_view url) {
  const auto authority = url.find("//");
  if (authority == std::string_view::npos) return {};
  return url.substr(0, url.find_first_of("/?#", authority + 2));
}

}  // namespace

TerminalOptions terminal_options(const config::Settings& settings) {
  TerminalOptions options;
  std::string error;
  if (auto url = net::parse_url(settings.terminal_base, error)) {
    options.scheme = url->scheme;
    options.host = url->host;
    options.port = url->port;
  }
  options.extra_ca_file = settings.extra_ca_file;
  return options;
}

std::string trimmed_terminal_base(const std::string& base) {
  std::string out = trim_unicode_space(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

boost::asio::awaitable<CommandResult> open_in_tarvel(TerminalOptions options, std::string exchange,
                                                     std::string market_type, std::string symbol) {
  // The page's texts are quoted short: a refusal or a log line never carries a large value.
  platform::log_out(fmt::format("[TARVEL] Получен вызов: exchange={}, type={}, symbol={}", short_text(exchange),
                                short_text(market_type), short_text(symbol)));
  const std::string ex = ascii_lower(exchange);
  if (ex != "binance" && ex != "bybit" && ex != "bitget")
    co_return CommandResult::failure(fmt::format("Биржа {} не поддерживается", short_text(exchange)));
  const std::string type = market_type_upper(market_type);
  if (type != "S" && type != "F") co_return CommandResult::failure("Тип должен быть S или F");

  // The symbol is the caller's text: one path segment, whatever it holds.
  const std::string base = fmt::format("http://{}:{}/api/open/Pellomar/{}/{}/", options.host, options.port, ex, type);
  const std::string segment = path_segment(symbol);
  const std::string url = base + segment;
  platform::log_out(fmt::format("[TARVEL] Отправляем запрос по URL: {}{}", base, short_text(segment)));

  net::HttpClientOptions client_options;
  client_options.timeout = options.open_timeout;
  client_options.user_agent = kUserAgent;
  client_options.extra_ca_file = options.extra_ca_file;
  std::string error;
  auto client = net::HttpClient::create(std::move(client_options), error);
  if (!client) co_return CommandResult::failure(fmt::format("Ошибка клиента: {}", error));

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Origin", fmt::format("http://{}:{}", options.host, options.origin_port)},
                     {"Content-Type", "application/json"}};
  request.body = "{}";
  // The status decides: a success is not made to wait for, or fail on, its body.
  request.body_only_on_failure = true;
  auto result = co_await client->send(std::move(request));
  if (!result) {
    platform::log_out(fmt::format("[TARVEL] Ошибка сети: {}", with_short_address(result.error.text, url, base)));
    co_return CommandResult::failure(
        "Не удалось подключиться к Tarvel.Terminal. Убедитесь, что приложение запущено.");
  }
  const auto& response = *result.response;
  platform::log_out(fmt::format("[TARVEL] Получен ответ от сервера: {}", status_with_reason(response.status)));
  if (response.status >= 200 && response.status <= 299)
    co_return CommandResult::success_encoded(
        nlohmann::ordered_json{{"status", "ok"}, {"message", "Tarvel.Terminal успешно запущен."}}.dump());
  co_return CommandResult::failure(fmt::format("Tarvel вернул ошибку: HTTP {}. Текст: {}",
                                               status_with_reason(response.status), body_text(response)));
}

boost::asio::awaitable<CommandResult> terminal_request(TerminalOptions options, std::string method, std::string base,
                                                       std::string path, std::optional<std::string> token,
                                                       std::string body) {
  const std::string terminal = trimmed_terminal_base(base);
  if (terminal.rfind("http://", 0) != 0 && terminal.rfind("https://", 0) != 0)
    co_return CommandResult::failure("адрес терминала должен начинаться с http:// или https://");
  if (path.empty() || path.front() != '/') co_return CommandResult::failure("путь должен начинаться с /");
  if (!is_configured_terminal(options, terminal + path))
    co_return CommandResult::failure(
        fmt::format("адрес терминала должен быть {}://{}:{}", options.scheme, options.host, options.port));

  net::HttpClientOptions client_options;
  client_options.timeout = options.request_timeout;
  client_options.extra_ca_file = options.extra_ca_file;
  std::string error;
  auto client = net::HttpClient::create(std::move(client_options), error);
  if (!client) co_return CommandResult::failure(fmt::format("не удалось создать http-клиент: {}", error));

  net::HttpRequest request;
  request.method = method;
  request.url = terminal + path;
  if (method == "POST") {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  std::string trimmed_token = token ? trim_unicode_space(*token) : std::string();
  // Control characters could end the request line or a header early.
  if (has_control_char(path))
    co_return CommandResult::failure("терминал не ответил: путь содержит управляющие символы");
  if (has_control_char(trimmed_token))
    co_return CommandResult::failure("терминал не ответил: токен содержит управляющие символы");
  if (!trimmed_token.empty()) request.headers.push_back({"X-Terminal-Token", trimmed_token});

  const std::string url = request.url;
  auto result = co_await client->send(std::move(request));
  if (!result) {
    // Only the terminal's own address is ours; the rest of `base` is the page's text.
    const std::string why = with_short_address(result.error.text, url, origin_of(url));
    if (result.error.kind == net::HttpErrorKind::Body || result.error.kind == net::HttpErrorKind::TooLarge)
      co_return CommandResult::failure(fmt::format("не удалось прочитать ответ: {}", why));
    co_return CommandResult::failure(fmt::format("терминал не ответил: {}", why));
  }
  const auto& response = *result.response;
  std::string text = body_text(response);
  if (response.status >= 200 && response.status <= 299) co_return CommandResult::success(std::move(text));
  co_return CommandResult::failure(fmt::format("терминал ответил {}: {}", response.status, first_chars(text, 200)));
}

}  // namespace pellomar::integrations
