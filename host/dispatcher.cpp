/*
 * Runs one page call: finds the command, wraps the reply so it settles once, and checks for state.
 * It then takes secret arguments out of the text before JSON parsing, decodes the rest and runs
 * the body. Sync bodies run on the calling thread; async ones run as a runtime task that holds the
 * text as a SecretText. Any exception becomes a rejection naming the command.
 */
#include "host/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/arg_decode.hpp"
#include "host/json_secrets.hpp"
#include "host/runtime.hpp"

namespace pellomar {

void OnceReply::resolve(const nlohmann::json& value) {
  // claim() is one atomic exchange, so only the first of any repeated or concurrent settle calls
  // reaches the inner channel.
  if (claim()) inner_->resolve(value);
}
void OnceReply::reject(const std::string& text) {
  if (claim()) inner_->reject(text);
}
void OnceReply::resolve_encoded(const std::string& json_text) {
  if (claim()) inner_->resolve_encoded(json_text);
}

namespace {

std::string failure_text(std::string_view command, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // A non-std exception carries no message, so its text names only the command.
    return fmt::format("command {} failed: {}", command, e.what());
  } catch (...) {
    return fmt::format("command {} failed", command);
  }
}

void settle(Reply& reply, CommandResult result) {
  // A failure wins over a value; encoded text is passed on whole, so channels that send it
  // directly keep its key order.
  if (!result.ok) reply.reject(result.error);
  else if (result.encoded) reply.resolve_encoded(*result.encoded);
  else reply.resolve(result.value);
}

// Context lookup and argument decoding shared by both modes. Returns false
// after rejecting the call.
bool prepare(const CommandSpec& spec, AppHandle& app, std::string_view raw_args, Reply& reply,
             CommandContext& context, std::optional<Args>& args) {
  context.app = &app;
  if (spec.uses_state()) {
    context.state = app.state();
    // A command that needs state is rejected before its arguments are read when the handle has no
    // state.
    if (!context.state) {
      reply.reject(no_state_text(spec.name));
      return false;
    }
  }
  std::string error;
  args = decode_call_args(spec, raw_args, error);
  if (!args) {
    reply.reject(error);
    return false;
  }
  return true;
}

}  // namespace

std::optional<Args> decode_call_args(const CommandSpec& spec, std::string_view raw_args, std::string& error) {
  // Passwords and secrets are taken out of the text before the JSON library
  // reads it: its scratch buffers are freed without being wiped.
  std::map<std::string, platform::SecretText> secrets;
  std::string blanked;
  std::string_view text = raw_args.empty() ? std::string_view("{}") : std::string_view(raw_args);
  if (spec.has_secrets()) {
    auto is_secret = [&](std::size_t depth, std::string_view key) {
      // Only top-level members are matched against the table, so a nested member named like a
      // secret argument stays in the text.
      if (depth != 1) return false;
      for (const auto& a : spec.args)
        if (a.key == key) return a.type == ArgType::Secret || a.type == ArgType::OptSecret;
      return false;
    };
    blanked = blank_strings(text, is_secret, [&](std::string_view key, platform::SecretText value) {
      secrets.insert_or_assign(std::string(key), std::move(value));
    });
    text = blanked;
  }
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  // Unparseable text is not rejected here; it decodes as an empty object and the outcome is left
  // to decode_args.
  if (object.is_discarded()) object = nlohmann::json::object();
  return decode_args(spec, object, text, error, &secrets);
}

bool dispatch(const CommandTable& table, AppHandle& app, std::string_view name, std::string raw_args,
              std::shared_ptr<Reply> reply_channel) {
  const CommandSpec* spec = table.find(name);
  if (!spec) return false;
  auto reply = std::make_shared<OnceReply>(std::move(reply_channel));

  if (spec->mode == Mode::Sync) {
    try {
      CommandContext context;
      std::optional<Args> args;
      if (prepare(*spec, app, raw_args, *reply, context, args)) settle(*reply, spec->sync(context, *args));
    } catch (...) {
      reply->reject(failure_text(spec->name, std::current_exception()));
    }
    platform::wipe(raw_args);
    return true;
  }

  // The task's copy of the text is wiped when the task lets it go.
  auto text = std::make_shared<platform::SecretText>(std::move(raw_args));
  // The task holds the spec pointer and app by reference, so both must outlive it; the reply and
  // text are shared and live until it ends.
  app.runtime().spawn([spec, &app, text, reply]() -> boost::asio::awaitable<void> {
    std::exception_ptr error;
    try {
      CommandContext context;
      std::optional<Args> args;
      if (prepare(*spec, app, text->view(), *reply, context, args))
        settle(*reply, co_await spec->async(context, std::move(*args)));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) reply->reject(failure_text(spec->name, error));
    // What signing and hashing left on this worker's stack.
    platform::wipe_stack();
  });
  return true;
}

}  // namespace pellomar
