#include "shell/bridge_protocol.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellomar::shell {
namespace {

using json = nlohmann::json;

// Spans of the top-level members of a JSON object already known to be valid.
struct Member {
  std::string key;
  std::string_view value;
};

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
}

std::size_t skip_value(std::string_view t, std::size_t i) {
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

std::vector<Member> top_members(std::string_view t) {
  std::vector<Member> out;
  std::size_t i = skip_ws(t, 0) + 1;  // past '{'
  for (;;) {
    i = skip_ws(t, i);
    if (i >= t.size() || t[i] == '}') return out;
    std::size_t key_end = skip_string(t, i);
    std::string key = json::parse(t.substr(i, key_end - i)).get<std::string>();
    i = skip_ws(t, key_end) + 1;  // past ':'
    i = skip_ws(t, i);
    std::size_t value_end = skip_value(t, i);
    out.push_back({std::move(key), t.substr(i, value_end - i)});
    i = skip_ws(t, value_end);
    if (i < t.size() && t[i] == ',') ++i;
  }
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<BridgeCall> parse_call(std::string_view text, bool need_id, std::string& error,
                                     std::optional<std::int64_t>* id_out) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "bridge message is not JSON";
    return std::nullopt;
  }
  if (!doc.is_object()) {
    error = "bridge message is not a JSON object";
    return std::nullopt;
  }
  BridgeCall call;
  auto members = top_members(text);
  for (std::size_t i = 0; i < members.size(); ++i)
    for (std::size_t j = i + 1; j < members.size(); ++j)
      if (members[i].key == members[j].key) {
        error = "bridge message repeats the key `" + members[i].key + "`";
        return std::nullopt;
      }
  if (auto it = doc.find("id"); it != doc.end()) {
    if (it->is_number_integer()) {
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        error = "bridge message `id` must be an integer";
        return std::nullopt;
      }
      call.id = it->get<std::int64_t>();
      if (id_out) *id_out = call.id;
    } else {
      error = "bridge message `id` must be an integer";
      return std::nullopt;
    }
  } else if (need_id) {
    error = "bridge message has no `id`";
    return std::nullopt;
  }
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) {
    error = "bridge message `cmd` must be a text";
    return std::nullopt;
  }
  call.cmd = cmd->get<std::string>();
  if (auto it = doc.find("args"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) {
      error = "bridge message `args` must be an object";
      return std::nullopt;
    }
    for (const auto& m : members)
      if (m.key == "args") call.args = std::string(m.value);
  }
  if (auto it = doc.find("token"); it != doc.end()) {
    if (!it->is_string()) {
      error = "bridge message `token` must be a text";
      return std::nullopt;
    }
    call.token = it->get<std::string>();
  }
  return call;
}

std::string reply_frame(std::optional<std::int64_t> id, bool ok, const json& value_or_error) {
  json frame = json::object();
  if (id) frame["id"] = *id;
  else frame["id"] = nullptr;
  frame["ok"] = ok;
  frame[ok ? "value" : "error"] = value_or_error;
  // Replies carry outside text (exchange errors): keep invalid UTF-8 from
  // failing the whole reply.
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string reply_frame_encoded(std::optional<std::int64_t> id, std::string_view json_text) {
  std::string frame = "{\"id\":";
  frame += id ? std::to_string(*id) : std::string("null");
  frame += ",\"ok\":true,\"value\":";
  frame += json_text;
  frame += '}';
  return frame;
}

std::string event_frame(std::string_view event, const json& payload) {
  json frame = {{"event", event}, {"payload", payload}};
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> shell_operation(std::string_view cmd) {
  constexpr std::string_view prefix = "plugin:";
  if (cmd.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string op(cmd.substr(prefix.size()));
  auto bar = op.find('|');
  if (bar == std::string::npos || bar == 0 || bar + 1 == op.size()) return op;
  op[bar] = ':';
  return op;
}

bool is_app_address(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

bool may_open_externally(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.substr(0, prefix.size()) != prefix) continue;
    auto rest = url.substr(prefix.size());
    return rest.size() >= 2 && is_word(rest[0]);
  }
  return false;
}

bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source for the bridge token");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace pellomar::shell
