#pragma once
// The command dispatcher: finds the command, decodes its arguments, runs it on
// the calling (main) thread or as a task on the runtime, and settles the reply
// exactly once. It keeps no state, takes no lock and logs nothing (arguments
// carry passwords and keys).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/command.hpp"

namespace pellomar {

// A reply channel that settles at most once, whatever its callers do.
class OnceReply final : public Reply {
 public:
  explicit OnceReply(std::shared_ptr<Reply> inner) : inner_(std::move(inner)) {}
  void resolve(const nlohmann::json& value) override;
  void reject(const std::string& text) override;
  void resolve_encoded(const std::string& json_text) override;
  bool settled() const { return settled_.load(); }

 private:
  bool claim() { return !settled_.exchange(true); }
  std::shared_ptr<Reply> inner_;
  std::atomic<bool> settled_{false};
};

// Handles one call. Returns false, touching nothing, when no command has that
// name (the shell then rejects the call with not_found_text).
bool dispatch(const CommandTable& table, AppHandle& app, std::string_view name, std::string raw_args,
              std::shared_ptr<Reply> reply);

// The arguments of one call as the dispatcher decodes them (the secrets
// taken out of the text first), or nothing with the rejection in `error`.
std::optional<Args> decode_call_args(const CommandSpec& spec, std::string_view raw_args, std::string& error);

}  // namespace pellomar
