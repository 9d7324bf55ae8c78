/*
 * Sorts each call from a transport onto one path after setup_done(). The bridge's ready and
 * live-chart calls act on the page's EventQueue, and shell operations are checked against the
 * configuration's grant and carried out here. Everything else goes to the test extras and then to
 * the command table. Calls that arrive before setup are kept with their queue and reply, and
 * replayed in arrival order.
 */
#include "shell/bridge_router.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "host/app_handle.hpp"
#include "host/arg_decode.hpp"
#include "host/dispatcher.hpp"

namespace pellomar::shell {

BridgeRouter::BridgeRouter(AppHandle& app, const CommandTable& table, OpenExternal open)
    : app_(app), table_(table), open_(std::move(open)) {}

void BridgeRouter::handle(BridgeCall call, std::shared_ptr<EventQueue> events, std::shared_ptr<Reply> reply) {
  if (!setup_done_) {
    waiting_.push_back({std::move(call), std::move(events), std::move(reply)});
    return;
  }
  route(call, *events, std::move(reply));
}

void BridgeRouter::setup_done() {
  setup_done_ = true;
  // Taken out and cleared before the loop, so waiting_ ends up empty; with setup_done_ already
  // set, nothing routed from here is added back to it.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& w : waiting) route(w.call, *w.events, std::move(w.reply));
}

void BridgeRouter::route(const BridgeCall& call, EventQueue& events, std::shared_ptr<Reply> reply) {
  if (call.cmd == kReadyCall) {
    events.set_ready(true);
    reply->resolve(nullptr);
    return;
  }
  if (call.cmd == kLiveChartsCall) {
    // Parsed without exceptions, so bad text becomes a discarded value; that is no object, so it
    // is answered like a missing "shown" key.
    auto args = nlohmann::json::parse(call.args, nullptr, false);
    auto it = args.is_object() ? args.find("shown") : args.end();
    if (it == args.end() || !it->is_boolean()) {
      reply->reject(invalid_args_text("shown", call.cmd,
                                      it == args.end() ? missing_key_text(call.cmd, "shown")
                                                       : fmt::format("invalid type: {}, expected a boolean", describe_json(*it))));
      return;
    }
    events.set_live_shown(it->get<bool>());
    reply->resolve(nullptr);
    return;
  }
  if (auto op = shell_operation(call.cmd)) {
    shell_op(*op, call, std::move(reply));
    return;
  }
  // Extras are asked first, so an extra command shadows a table command of the same name.
  if (extra_ && extra_(call, reply)) return;
  if (!dispatch(table_, app_, call.cmd, call.args, reply)) reply->reject(not_found_text(call.cmd));
}

void BridgeRouter::shell_op(const std::string& op, const BridgeCall& call, std::shared_ptr<Reply> reply) {
  const auto& grant = app_.config().shell_grant;
  // The grant is checked by exact name before any argument is read.
  if (std::find(grant.begin(), grant.end(), op) == grant.end()) {
    reply->reject(fmt::format("shell operation `{}` is not allowed", short_text(op)));
    return;
  }
  auto args = nlohmann::json::parse(call.args, nullptr, false);
  // On failure it has already rejected the reply, so a caller must return as soon as it gets
  // false.
  auto text_arg = [&](const char* key, std::string& out) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end()) {
      reply->reject(invalid_args_text(key, call.cmd, missing_key_text(call.cmd, key)));
      return false;
    }
    if (!it->is_string()) {
      reply->reject(invalid_args_text(key, call.cmd, fmt::format("invalid type: {}, expected a string", describe_json(*it))));
      return false;
    }
    out = it->get<std::string>();
    return true;
  };
  std::string text;
  // This only checks that "event" is a string; nothing is registered here.
  if (op == "event:listen" || op == "event:unlisten") {
    if (text_arg("event", text)) reply->resolve(nullptr);
  } else if (op == "window:on_focus_changed") {
    reply->resolve(nullptr);
  } else if (op == "shell:open") {
    if (!text_arg("path", text)) return;
    if (!may_open_externally(text)) {
      reply->reject(fmt::format("the address `{}` may not be opened", short_text(text)));
      return;
    }
    // open_ takes the reply and settles it.
    open_(text, std::move(reply));
  } else {
    reply->reject(fmt::format("shell operation `{}` is not available", op));
  }
}

}  // namespace pellomar::shell
