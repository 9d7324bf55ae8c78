#pragma once
// Types of the command surface: argument kinds, decoded arguments, results,
// reply channels and the command table entries.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/secret_memory.hpp"

namespace pellomar {

class AppHandle;
struct AppState;

// Secret and OptSecret are texts that carry a password or an exchange secret:
// they are read past the JSON library and held in wiped storage.
enum class ArgType { Text, OptText, Secret, OptSecret, F64, F32, I64, Bool, CandleList };
enum class Mode { Sync, Async };
// What a command receives besides its arguments.
enum class Context { None, State, Handle, Both };

using ArgValue =
    std::variant<std::monostate, std::string, double, float, std::int64_t, bool, nlohmann::json, platform::SecretText>;

// Decoded arguments, in the table's order.
class Args {
 public:
  Args() = default;
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> opt_text(std::size_t i) const {
    const auto& v = values_.at(i);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<std::string>(v);
  }
  const platform::SecretText& secret(std::size_t i) const { return std::get<platform::SecretText>(values_.at(i)); }
  // Null when the page sent none.
  const platform::SecretText* opt_secret(std::size_t i) const { return std::get_if<platform::SecretText>(&values_.at(i)); }
  double f64(std::size_t i) const { return std::get<double>(values_.at(i)); }
  float f32(std::size_t i) const { return std::get<float>(values_.at(i)); }
  std::int64_t i64(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  const nlohmann::json& json(std::size_t i) const { return std::get<nlohmann::json>(values_.at(i)); }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<ArgValue> values_;
};

// A command's outcome: a JSON value, or a text that rejects the call. A
// record whose key order is part of its contract (or a large list) is handed
// over already encoded, as JSON text, and sent as it is.
struct CommandResult {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  std::optional<std::string> encoded;  // JSON text standing in for `value`
  static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}, std::nullopt}; }
  static CommandResult success_encoded(std::string json_text) {
    return {true, nullptr, {}, std::move(json_text)};
  }
  static CommandResult failure(std::string text) { return {false, nullptr, std::move(text), std::nullopt}; }
};

// Settles the page's pending call. Implementations are thread-safe.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const nlohmann::json& value) = 0;
  virtual void reject(const std::string& text) = 0;
  // Resolves with a value given as JSON text. Channels that can send text
  // as it is override this; the default parses it (and so loses key order).
  virtual void resolve_encoded(const std::string& json_text) { resolve(nlohmann::json::parse(json_text)); }
};

struct CommandContext {
  AppHandle* app = nullptr;
  AppState* state = nullptr;
};

using SyncBody = std::function<CommandResult(const CommandContext&, const Args&)>;
using AsyncBody = std::function<boost::asio::awaitable<CommandResult>(CommandContext, Args)>;
// Decodes one argument of a custom kind (a list of candles). `raw_args` is the
// whole arguments text as the page sent it, for checks the parsed value has
// lost (duplicate keys). Answers the decoded value, or the reader's reason.
using ArgDecoder = std::function<Result<nlohmann::json>(const nlohmann::json& value, std::string_view raw_args)>;

struct ArgSpec {
  std::string key;
  ArgType type;
  ArgDecoder decoder{};  // CandleList only; empty: any array
};

struct CommandSpec {
  std::string name;
  Mode mode;
  Context context;
  std::vector<ArgSpec> args;
  SyncBody sync;
  AsyncBody async;
  bool uses_state() const { return context == Context::State || context == Context::Both; }
  bool has_secrets() const {
    for (const auto& a : args)
      if (a.type == ArgType::Secret || a.type == ArgType::OptSecret) return true;
    return false;
  }
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  // Binding replaces the body of a listed command; binding an unknown name or
  // the wrong mode is a programming error and throws std::logic_error.
  void bind_sync(std::string_view name, SyncBody body);
  void bind_async(std::string_view name, AsyncBody body);
  void set_decoder(std::string_view name, std::string_view key, ArgDecoder decoder);
  const std::vector<CommandSpec>& commands() const { return commands_; }

 private:
  CommandSpec& at(std::string_view name);
  std::vector<CommandSpec> commands_;
};

}  // namespace pellomar
