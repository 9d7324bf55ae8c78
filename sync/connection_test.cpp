#include "sync/connection_test.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "sync/exchange_client.hpp"
#include "sync/key_store.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {
namespace {

// The code point at `i` of well-formed UTF-8, and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80 || i + 1 >= s.size()) {
    len = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
  }
  len = std::min<std::size_t>((c & 0xF0) == 0xE0 ? 3 : 4, s.size() - i);
  return U'\uFFFD';  // above U+07FF: no control characters there
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t cp = decode_at(text, i, len);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
        else out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

void append_form(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "Null"; break;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: out += "Number(" + value.dump() + ")"; break;
    case nlohmann::json::value_t::string:
      out += "String(";
      append_quoted(out, value.get_ref<const std::string&>());
      out += ")";
      break;
    case nlohmann::json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_form(out, item);
      }
      out += "]";
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps members in std::string order, which is byte order.
      out += "Object {";
      bool first = true;
      for (const auto& [name, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, name);
        out += ": ";
        append_form(out, item);
      }
      out += "}";
      break;
    }
    default: out += value.dump(); break;
  }
}

}  // namespace

std::string diagnostic_form(const nlohmann::json& value) {
  std::string out;
  append_form(out, value);
  return out;
}

std::string refusal_message(const nlohmann::json& reply, const char* key) {
  if (reply.is_object())
    if (auto it = reply.find(key); it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  return diagnostic_form(reply);
}

boost::asio::awaitable<CommandResult> test_connection(const AppHandle& app, std::string exchange,
                                                      net::HttpClientOptions options) {
  const KeyStore store = load_keys(app);
  auto found = store.find(exchange);
  if (found == store.end()) co_return CommandResult::failure("Ключи не найдены");
  if (exchange != "bybit" && exchange != "binance") co_return CommandResult::failure("Неизвестная биржа");

  std::string error;
  auto client = net::HttpClient::create(std::move(options), error);
  if (!client) co_return CommandResult::failure(error);

  if (exchange == "bybit") {
    auto reply = co_await bybit_get(*client, app.settings().bybit_rest + "/v5/user/query-api", {}, found->second);
    if (!reply.value) co_return CommandResult::failure(reply.error);
    const auto& v = *reply.value;
    // A captive portal's JSON is no key check: the answer holds the key's record.
    if (fields::whole_number(v, "retCode") == 0 && v.contains("result") && v["result"].is_object())
      co_return CommandResult::success("Bybit: подключение успешно");
    co_return CommandResult::failure("Bybit ошибка: " + diagnostic_form(v));
  }

  auto reply = co_await binance_get(*client, app.settings().binance_futures_rest + "/fapi/v2/account", {}, found->second);
  if (!reply.value) co_return CommandResult::failure(reply.error);
  const auto& v = *reply.value;
  // Only the account's own record proves the key: any other JSON (a captive
  // portal's, an empty object) is no success.
  const bool account = v.is_object() && !v.contains("code") &&
                       ((v.contains("assets") && v["assets"].is_array()) ||
                        (v.contains("totalWalletBalance") && v["totalWalletBalance"].is_string()));
  if (!account) co_return CommandResult::failure("Binance ошибка: " + diagnostic_form(v));
  co_return CommandResult::success("Binance: подключение успешно");
}

}  // namespace pellomar::sync
