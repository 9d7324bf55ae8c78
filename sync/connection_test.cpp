#include "sync/connection_test.hpp"

#include <algorithm>
#include <vector>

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

// Writers stop once `out` is past `budget`: a refusal quotes only the head
// of a reply, and a reply of megabytes must not be written whole first.
void append_quoted(std::string& out, std::string_view text, std::size_t budget) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size() && out.size() <= budget;) {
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

// A scalar's form, or the opening of a container (then true).
bool append_opening(std::string& out, const nlohmann::json& value, std::size_t budget) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "Null"; return false;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; return false;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: out += "Number(" + value.dump() + ")"; return false;
    case nlohmann::json::value_t::string:
      out += "String(";
      append_quoted(out, value.get_ref<const std::string&>(), budget);
      out += ")";
      return false;
    case nlohmann::json::value_t::array: out += "Array ["; return true;
    // nlohmann::json keeps members in std::string order, which is byte order.
    case nlohmann::json::value_t::object: out += "Object {"; return true;
    default: out += value.dump(); return false;
  }
}

// Walked with a stack of its own, not by recursion: the depth of a value is
// the sender's to choose.
void append_form(std::string& out, const nlohmann::json& root, std::size_t budget) {
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator next;
    bool first = true;
  };
  std::vector<Frame> stack;
  if (append_opening(out, root, budget)) stack.push_back({&root, root.cbegin()});
  while (!stack.empty() && out.size() <= budget) {
    Frame& frame = stack.back();
    const nlohmann::json& node = *frame.node;
    if (frame.next == node.cend()) {
      out += node.is_array() ? "]" : "}";
      stack.pop_back();
      continue;
    }
    if (!frame.first) out += ", ";
    frame.first = false;
    if (node.is_object()) {
      append_quoted(out, frame.next.key(), budget);
      out += ": ";
    }
    const nlohmann::json& item = *frame.next++;
    if (append_opening(out, item, budget)) stack.push_back({&item, item.cbegin()});
  }
}

// `text` cut to `kQuotedReplyChars` bytes at a character's start, with the
// reply's size when anything was cut.
std::string quoted_head(std::string text, std::size_t reply_bytes) {
  if (text.size() <= kQuotedReplyChars) return text;
  std::size_t cut = kQuotedReplyChars;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + fmt::format("… (ответ целиком {} байт)", reply_bytes);
}

}  // namespace

std::string diagnostic_form(const nlohmann::json& value) {
  std::string out;
  append_form(out, value, std::string::npos - 1);
  return out;
}

std::string quoted_reply(const nlohmann::json& reply, std::size_t reply_bytes) {
  std::string out;
  append_form(out, reply, kQuotedReplyChars);
  return quoted_head(std::move(out), reply_bytes);
}

std::string refusal_message(const nlohmann::json& reply, const char* key, std::size_t reply_bytes) {
  if (reply.is_object())
    if (auto it = reply.find(key); it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return quoted_head(it->get_ref<const std::string&>().substr(0, kQuotedReplyChars + 1), reply_bytes);
  return quoted_reply(reply, reply_bytes);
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
    co_return CommandResult::failure("Bybit ошибка: " + quoted_reply(v, reply.body_bytes));
  }

  auto reply = co_await binance_get(*client, app.settings().binance_futures_rest + "/fapi/v2/account", {}, found->second);
  if (!reply.value) co_return CommandResult::failure(reply.error);
  const auto& v = *reply.value;
  // Only the account's own record proves the key: any other JSON (a captive
  // portal's, an empty object) is no success.
  const bool account = v.is_object() && !v.contains("code") &&
                       ((v.contains("assets") && v["assets"].is_array()) ||
                        (v.contains("totalWalletBalance") && v["totalWalletBalance"].is_string()));
  if (!account) co_return CommandResult::failure("Binance ошибка: " + quoted_reply(v, reply.body_bytes));
  co_return CommandResult::success("Binance: подключение успешно");
}

}  // namespace pellomar::sync
