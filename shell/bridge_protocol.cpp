#include "shell/bridge_protocol.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "host/json_secrets.hpp"
#include "platform/secret_memory.hpp"

namespace pellomar::shell {
namespace {

using json = nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One pass over the message with the JSON library's event reader: checks the
// syntax (UTF-8 included), the nesting depth and repeated top-level keys, and
// picks up the top-level members the bridge reads. It keeps no tree and never
// recurses, so no frame can exhaust the stack or throw out of here.
class CallReader final : public nlohmann::json_sax<json> {
 public:
  enum class Kind { none, object, other };
  struct Seen {
    bool present = false;
    bool valid = false;  // of the type the bridge wants
  };

  Kind top = Kind::none;
  std::string fault;  // set when the reader stopped for a reason of its own
  std::optional<std::int64_t> id;
  std::optional<std::string> token, cmd;
  Seen id_seen, cmd_seen, args_seen, token_seen;

  bool null() override { return value(Type::null); }
  bool boolean(bool) override { return value(Type::other); }
  bool number_integer(number_integer_t v) override {
    if (top_member("id", id_seen)) id = v;
    return value(Type::integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    bool fits = v <= static_cast<std::uint64_t>(INT64_MAX);
    if (fits && top_member("id", id_seen)) id = static_cast<std::int64_t>(v);
    return value(fits ? Type::integer : Type::other);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Type::other); }
  bool string(string_t& v) override {
    if (top_member("token", token_seen)) token = v;
    if (top_member("cmd", cmd_seen)) cmd = v;
    return value(Type::string);
  }
  bool binary(binary_t&) override { return value(Type::other); }
  bool start_object(std::size_t) override { return open(Type::object); }
  bool start_array(std::size_t) override { return open(Type::other); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      for (const auto& seen : keys_)
        if (seen == k) {
          fault = "bridge message repeats the key `" + k + "`";
          return false;
        }
      keys_.push_back(k);
      key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Type { null, integer, string, object, other };

  // Whether the value being read is the first top-level member `name`.
  bool top_member(std::string_view name, const Seen& seen) const {
    return depth_ == 1 && top == Kind::object && key_ == name && !seen.present;
  }
  // A value directly under the top object: note its key's type.
  void note(Type t) {
    if (depth_ != 1 || top != Kind::object) return;
    auto mark = [&](Seen& s, bool valid) {
      if (!s.present) s = {true, valid};
    };
    if (key_ == "id") mark(id_seen, t == Type::integer);
    else if (key_ == "cmd") mark(cmd_seen, t == Type::string);
    else if (key_ == "args") mark(args_seen, t == Type::object || t == Type::null);
    else if (key_ == "token") mark(token_seen, t == Type::string);
  }
  bool value(Type t) {
    if (depth_ == 0) top = Kind::other;
    note(t);
    return true;
  }
  bool open(Type t) {
    if (depth_ == 0) top = t == Type::object ? Kind::object : Kind::other;
    note(t);
    if (++depth_ > kMaxBridgeDepth) {
      fault = fmt::format("bridge message nests deeper than {} levels", kMaxBridgeDepth);
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;  // the last top-level key
  std::vector<std::string> keys_;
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
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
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

// The text of the top-level member `name` of an object the reader accepted,
// so the scan may trust the syntax. Keys are compared as decoded text.
std::optional<std::string_view> member_text(std::string_view t, std::string_view name) {
  std::size_t i = skip_ws(t, 0) + 1;  // past '{'
  while (i < t.size()) {
    i = skip_ws(t, i);
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    std::size_t key_end = skip_string(t, i);
    auto key = json::parse(t.substr(i, key_end - i), nullptr, false);
    i = skip_ws(t, key_end) + 1;  // past ':'
    i = skip_ws(t, i);
    std::size_t value_end = skip_value(t, i);
    if (key.is_string() && key.get_ref<const std::string&>() == name) return t.substr(i, value_end - i);
    i = skip_ws(t, value_end);
    if (i < t.size() && t[i] == ',') ++i;
  }
  return std::nullopt;
}

// A page text cut inside a surrogate pair is sent as a lone "\ud83d", which
// the JSON reader refuses. Each lone surrogate escape becomes "\ufffd" (the
// replacement character), so the call and the rest of its text are kept.
// Backslashes are only valid inside strings, where each one starts an escape
// of its own, so a plain left-to-right walk over escapes needs no string state.
// Empty when there is nothing to replace.
std::optional<std::string> without_lone_surrogates(std::string_view t) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') continue;
    const long unit = json_escape_unit(t, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character, whichever it is
      continue;
    }
    if (unit <= 0xDBFF) {
      const long low = json_escape_unit(t, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (!out) out.emplace();
    out->append(t.substr(copied, i - copied));
    out->append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(t.substr(copied));
  return out;
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<BridgeCall> read_call(std::string_view text, bool need_id, std::string& error, CallHeader* seen) {
  if (text.size() > kMaxBridgeMessageBytes) {
    error = fmt::format("bridge message of {} bytes is larger than the limit of {} MiB", text.size(),
                        kMaxBridgeMessageBytes >> 20);
    return std::nullopt;
  }
  // The page never sends one, but a byte-order mark is no reason to fail.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  // One mark at most: the JSON reader would skip a second one, the scan for
  // the arguments' text would not.
  if (text.substr(0, kBom.size()) == kBom) {
    error = "bridge message is not JSON";
    return std::nullopt;
  }
  auto mended = without_lone_surrogates(text);
  // The mended copy may hold a password; wiped whichever way the call ends.
  struct Wiped {
    std::optional<std::string>& text;
    ~Wiped() {
      if (text) platform::wipe(*text);
    }
  } wiped{mended};
  if (mended) text = *mended;
  CallReader reader;
  // The reader sees the envelope with every text below the top level blanked,
  // so the arguments' passwords and secrets never enter its buffers.
  const std::string outline = blank_strings(text, [](std::size_t depth, std::string_view) { return depth >= 2; });
  bool parsed = json::sax_parse(outline, &reader);
  if (seen) {
    seen->id = reader.id_seen.valid ? reader.id : std::nullopt;
    seen->token = reader.token_seen.valid ? reader.token : std::nullopt;
  }
  if (!reader.fault.empty()) {
    error = reader.fault;
    return std::nullopt;
  }
  if (!parsed) {
    error = "bridge message is not JSON";
    return std::nullopt;
  }
  if (reader.top != CallReader::Kind::object) {
    error = "bridge message is not a JSON object";
    return std::nullopt;
  }
  BridgeCall call;
  if (reader.id_seen.present) {
    if (!reader.id_seen.valid) {
      error = "bridge message `id` must be an integer";
      return std::nullopt;
    }
    call.id = reader.id;
  } else if (need_id) {
    error = "bridge message has no `id`";
    return std::nullopt;
  }
  if (!reader.cmd_seen.valid) {
    error = "bridge message `cmd` must be a text";
    return std::nullopt;
  }
  call.cmd = *reader.cmd;
  if (reader.args_seen.present) {
    if (!reader.args_seen.valid) {
      error = "bridge message `args` must be an object";
      return std::nullopt;
    }
    auto args = member_text(text, "args");
    if (args && *args != "null") call.args = std::string(*args);
  }
  if (reader.token_seen.present) {
    if (!reader.token_seen.valid) {
      error = "bridge message `token` must be a text";
      return std::nullopt;
    }
    call.token = reader.token;
  }
  return call;
}

}  // namespace

BridgeCall::~BridgeCall() {
  platform::wipe(args);
  if (token) platform::wipe(*token);
}

std::optional<BridgeCall> parse_call(std::string_view text, bool need_id, std::string& error, CallHeader* seen) {
  try {
    return read_call(text, need_id, error, seen);
  } catch (const std::exception& e) {
    // Nothing above should throw; if it does, the message is refused and the program goes on.
    error = std::string("bridge message could not be read: ") + e.what();
    return std::nullopt;
  }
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
