/*
 * Holds the commands in a vector searched linearly by name, so when two share a name the first one
 * added is the one found and bound. Commands are added first and their bodies and custom decoders
 * bound afterwards. A binding that names an unknown command, the wrong mode or an unknown argument
 * throws std::logic_error.
 */
#include "host/command.hpp"

#include <stdexcept>

namespace pellomar {

void CommandTable::add(CommandSpec spec) { commands_.push_back(std::move(spec)); }

const CommandSpec* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

CommandSpec& CommandTable::at(std::string_view name) {
  for (auto& c : commands_)
    if (c.name == name) return c;
  throw std::logic_error("no command named " + std::string(name));
}

void CommandTable::bind_sync(std::string_view name, SyncBody body) {
  auto& c = at(name);
  if (c.mode != Mode::Sync) throw std::logic_error(std::string(name) + " is asynchronous");
  c.sync = std::move(body);
}

void CommandTable::bind_async(std::string_view name, AsyncBody body) {
  auto& c = at(name);
  if (c.mode != Mode::Async) throw std::logic_error(std::string(name) + " is synchronous");
  c.async = std::move(body);
}

void CommandTable::set_decoder(std::string_view name, std::string_view key, ArgDecoder decoder) {
  // Only the first argument with that key takes the decoder.
  for (auto& arg : at(name).args)
    if (arg.key == key) {
      arg.decoder = std::move(decoder);
      return;
    }
  throw std::logic_error(std::string(name) + " has no argument " + std::string(key));
}

}  // namespace pellomar
