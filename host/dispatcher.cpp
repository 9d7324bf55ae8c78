#include "host/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/arg_decode.hpp"
#include "host/runtime.hpp"

namespace pellomar {

void OnceReply::resolve(const nlohmann::json& value) {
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
    return fmt::format("command {} failed: {}", command, e.what());
  } catch (...) {
    return fmt::format("command {} failed", command);
  }
}

void settle(Reply& reply, CommandResult result) {
  if (!result.ok) reply.reject(result.error);
  else if (result.encoded) reply.resolve_encoded(*result.encoded);
  else reply.resolve(result.value);
}

// Context lookup and argument decoding shared by both modes. Returns false
// after rejecting the call.
bool prepare(const CommandSpec& spec, AppHandle& app, const std::string& raw_args, Reply& reply,
             CommandContext& context, std::optional<Args>& args) {
  context.app = &app;
  if (spec.uses_state()) {
    context.state = app.state();
    if (!context.state) {
      reply.reject(no_state_text(spec.name));
      return false;
    }
  }
  nlohmann::json object = nlohmann::json::parse(raw_args.empty() ? std::string_view("{}") : raw_args, nullptr, false);
  if (object.is_discarded()) object = nlohmann::json::object();
  std::string error;
  args = decode_args(spec, object, raw_args, error);
  if (!args) {
    reply.reject(error);
    return false;
  }
  return true;
}

}  // namespace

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
    return true;
  }

  app.runtime().spawn([spec, &app, raw_args = std::move(raw_args), reply]() -> boost::asio::awaitable<void> {
    std::exception_ptr error;
    try {
      CommandContext context;
      std::optional<Args> args;
      if (prepare(*spec, app, raw_args, *reply, context, args))
        settle(*reply, co_await spec->async(context, std::move(*args)));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) reply->reject(failure_text(spec->name, error));
  });
  return true;
}

}  // namespace pellomar
