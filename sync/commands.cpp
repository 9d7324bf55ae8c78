#include "sync/commands.hpp"

#include "host/app_handle.hpp"
#include "sync/binance_sync.hpp"
#include "sync/bybit_sync.hpp"
#include "sync/connection_test.hpp"
#include "sync/journal_replace.hpp"
#include "sync/key_store.hpp"
#include "sync/password.hpp"
#include "sync/sync_start.hpp"

namespace pellomar::sync {
namespace {

CommandResult null_or(const Result<void>& done) {
  return done ? CommandResult::success(nullptr) : CommandResult::failure(done.error());
}

CommandResult save_exchange_keys(const CommandContext& ctx, const Args& args) {
  ExchangeKeys keys{args.text(1), args.secret(2), std::nullopt};
  if (const auto* passphrase = args.opt_secret(3)) keys.passphrase = *passphrase;
  return null_or(save_keys_entry(*ctx.app, args.text(0), std::move(keys)));
}

// The page only needs to know whether a key is stored; the secret and the
// passphrase never leave the back-end.
CommandResult get_exchange_keys(const CommandContext& ctx, const Args& args) {
  const KeyStore store = load_keys(*ctx.app);
  auto found = store.find(args.text(0));
  if (found == store.end()) return CommandResult::success(nullptr);
  nlohmann::json reply = nlohmann::json::object();
  reply["api_key"] = found->second.api_key;
  reply["api_secret"] = "";
  reply["passphrase"] = found->second.passphrase ? nlohmann::json("") : nlohmann::json(nullptr);
  return CommandResult::success(std::move(reply));
}

// The stored entries that could not be opened, by exchange; whether the file
// is no key store at all (set aside at the next save); or why it could not be
// read. The settings dialog says so.
CommandResult get_unopened_keys(const CommandContext& ctx, const Args&) {
  nlohmann::json reply = {{"exchanges", nlohmann::json::array()}, {"unreadable", false}};
  if (!keys_path(*ctx.app)) return CommandResult::success(std::move(reply));
  auto file = read_key_file(*ctx.app);
  if (!file) {
    // Not even read (no access): nothing is set aside, a save fails the same way.
    reply["error"] = file.error();
    return CommandResult::success(std::move(reply));
  }
  for (const auto& [name, raw] : file->unopened) reply["exchanges"].push_back(name);
  reply["unreadable"] = file->unreadable;
  return CommandResult::success(std::move(reply));
}

// Where a synchronisation of the exchange asked now would start (epoch ms),
// so that the page names the range it really reads; null for an exchange
// that is not synchronised.
CommandResult get_sync_start(const CommandContext& ctx, const Args& args) {
  const std::string exchange = args.text(0);
  if (exchange != "binance" && exchange != "bybit") return CommandResult::success(nullptr);
  auto plan = read_journal(*ctx.state, [&](platform::Db& db) -> Result<SyncPlan> {
    return plan_sync(db, exchange, args.i64(1), args.i64(2));
  });
  if (!plan) return CommandResult::failure(plan.error());
  return CommandResult::success(plan->start);
}

boost::asio::awaitable<CommandResult> test_exchange_connection(CommandContext ctx, Args args) {
  co_return co_await test_connection(*ctx.app, args.text(0), net::client_options(ctx.app->settings()));
}

// Without a data folder there is no password file: nothing is set and
// nothing verifies.
Result<PasswordStore> password_store(const CommandContext& ctx) {
  auto path = pass_path(*ctx.app);
  if (!path) return path.failure();
  return PasswordStore(*path);
}

CommandResult is_password_set(const CommandContext& ctx, const Args&) {
  auto store = password_store(ctx);
  return CommandResult::success(store && store->is_set());
}

CommandResult create_password(const CommandContext& ctx, const Args& args) {
  auto store = password_store(ctx);
  if (!store) return CommandResult::failure(store.error());
  return null_or(store->create(args.secret(0).view()));
}

CommandResult verify_password(const CommandContext& ctx, const Args& args) {
  auto store = password_store(ctx);
  if (!store) return CommandResult::success(false);
  // Never unlocks; says why rather than "wrong password".
  if (auto why = store->unusable()) return CommandResult::failure(*why);
  return CommandResult::success(store->verify(args.secret(0).view()));
}

CommandResult change_password(const CommandContext& ctx, const Args& args) {
  auto store = password_store(ctx);
  if (!store) return CommandResult::failure("Неверный старый пароль");
  return null_or(store->change(args.secret(0).view(), args.secret(1).view()));
}

}  // namespace

void bind_commands(CommandTable& table) {
  table.bind_sync("save_exchange_keys", save_exchange_keys);
  table.bind_sync("get_exchange_keys", get_exchange_keys);
  table.bind_sync("get_unopened_keys", get_unopened_keys);
  table.bind_async("test_exchange_connection", test_exchange_connection);
  table.bind_sync("get_sync_start", get_sync_start);
  table.bind_async("sync_binance", sync_binance_command);
  table.bind_async("sync_bybit", sync_bybit_command);
  table.bind_sync("is_password_set", is_password_set);
  table.bind_sync("create_password", create_password);
  table.bind_sync("verify_password", verify_password);
  table.bind_sync("change_password", change_password);
}

}  // namespace pellomar::sync
