// A call from the page over the bridge: the envelope, then the arguments
// decoded as the dispatcher decodes them for the command it names (or for
// every command, when it names none, so that every argument type is met).
#include "app/command_table.hpp"
#include "fuzz/harness.hpp"
#include "host/dispatcher.hpp"
#include "shell/bridge_protocol.hpp"

PELLOMAR_FUZZ_TARGET(bridge_call) {
  using namespace pellomar;
  static const CommandTable table = make_unbound_command_table();
  std::string error;
  shell::CallHeader seen;
  const auto text = fuzz::text_of(data, size);
  auto call = shell::parse_call(text, true, error, &seen);
  if (!call) return 0;
  if (const CommandSpec* spec = table.find(call->cmd)) {
    (void)decode_call_args(*spec, call->args, error);
    return 0;
  }
  for (const auto& spec : table.commands()) (void)decode_call_args(spec, call->args, error);
  return 0;
}
