// Passwords and exchange secrets in the program's memory. A child process
// answers the page's calls the way the window does (bridge message, command
// table, real key store, password file and TLS to a fake exchange) and then
// waits; this process reads the child's whole writable memory through
// /proc/PID/mem, as a crash dump would hold it, and counts the secrets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_account.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/test_cert.hpp"
#include "host/dispatcher.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/secret_memory.hpp"
#include "shell/bridge_protocol.hpp"
#include "storage/database.hpp"
#include "sync/binance_sync.hpp"
#include "fakes/run_async.hpp"
#include "net/http_client.hpp"

namespace pellomar {
namespace {
using platform::SecretText;

std::string hex(std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : platform::random_string(bytes)) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One line, byte by byte, straight into wiped storage.
SecretText read_line(int fd) {
  SecretText out;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') out.push_back(c);
  return out;
}

void append(SecretText& out, std::string_view text) {
  for (char c : text) out.push_back(c);
}

// What the child learns from the test: where the fake is, then the secrets.
struct ChildInput {
  std::string base_url, ca_file;
  SecretText binance_secret, bybit_secret, password, new_password;
};

// Sends one call as the page's bridge message `{"id":1,"cmd":…,"args":…}`,
// built in wiped storage (it stands for the page's copy), and answers how it
// was settled.
std::string call(AppHandle& app, std::string_view cmd, const std::vector<std::pair<std::string_view, std::string_view>>& args) {
  SecretText message;
  append(message, R"({"id":1,"cmd":")");
  append(message, cmd);
  append(message, R"(","args":{)");
  for (const auto& [key, value] : args) {
    if (&key != &args.front().first) append(message, ",");
    append(message, "\"");
    append(message, key);
    append(message, "\":\"");
    append(message, value);
    append(message, "\"");
  }
  append(message, "}}");
  auto reply = std::make_shared<test::RecordingReply>();
  {
    std::string error;
    auto parsed = shell::parse_call(message.view(), false, error);
    if (!parsed) return "refused: " + error;
    if (!dispatch(command_table(), app, parsed->cmd, parsed->args, reply)) return "not found";
  }
  // As the window does after each message.
  platform::wipe_stack();
  if (!reply->wait(std::chrono::seconds(30))) return "no answer";
  return reply->ok() ? "ok " + reply->value().dump() : "error " + reply->error();
}

void run_child(int in, int out, const std::filesystem::path& data_dir) {
  ChildInput input;
  input.base_url = std::string(read_line(in).view());
  input.ca_file = std::string(read_line(in).view());
  input.binance_secret = read_line(in);
  input.bybit_secret = read_line(in);
  input.password = read_line(in);
  input.new_password = read_line(in);

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  test::FakeApp app(data_dir);
  app.settings_.binance_futures_rest = input.base_url;
  app.settings_.bybit_rest = input.base_url;
  app.settings_.extra_ca_file = input.ca_file;
  auto db = storage::init_db(data_dir / "diary.db");
  if (!db) {
    write_all(out, "no journal\nready\n");
    return;
  }
  app.manage(std::make_shared<AppState>(std::move(*db)));

  std::string log;
  log += call(app, "create_password", {{"password", input.password.view()}}) + "\n";
  log += call(app, "verify_password", {{"password", input.password.view()}}) + "\n";
  log += call(app, "change_password", {{"oldPass", input.password.view()}, {"newPass", input.new_password.view()}}) + "\n";
  log += call(app, "verify_password", {{"password", input.new_password.view()}}) + "\n";
  log += call(app, "save_exchange_keys",
              {{"exchange", "binance"}, {"apiKey", "binance-key"}, {"apiSecret", input.binance_secret.view()}}) + "\n";
  log += call(app, "save_exchange_keys",
              {{"exchange", "bybit"}, {"apiKey", "bybit-key"}, {"apiSecret", input.bybit_secret.view()},
               {"passphrase", input.password.view()}}) + "\n";
  log += call(app, "test_exchange_connection", {{"exchange", "binance"}}) + "\n";
  log += call(app, "test_exchange_connection", {{"exchange", "bybit"}}) + "\n";
  // The synchronisation reads its keys from the store, not from the page: it
  // runs without the bridge and without its pauses between requests.
  sync::BinanceSyncOptions options;
  options.pause_ms = 0;
  options.http = net::client_options(app.settings());
  // The positions are listed at the end asked for, and the pace's waits
  // pass at once: the history ends there, not at today's date.
  platform::ManualClock listed_at(1'700'100'000'000);
  options.clock = &listed_at;
  options.wait = [&listed_at](long long ms) -> boost::asio::awaitable<void> {
    listed_at.advance(ms);
    co_return;
  };
  auto synced = test::run_async([&] {
    return sync::sync_binance(app, *app.state(), 1'699'900'000'000, 1'700'100'000'000, options);
  }, std::chrono::seconds(60));
  log += (synced.ok ? "ok " + synced.value.dump() + synced.encoded.value_or("") : "error " + synced.error) + "\n";
  // The test's own copies go too: what remains is the program's.
  input = ChildInput{};
  platform::wipe_stack();
  write_all(out, log + "ready\n");
  char c;
  (void)::read(in, &c, 1);  // held until the test has looked
}

struct Region {
  std::uintptr_t begin, end;
  std::string name;
};

std::vector<Region> writable_regions(pid_t pid) {
  std::vector<Region> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, name;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields, name);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const auto dash = range.find('-');
    out.push_back({std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                   name});
  }
  return out;
}

// How often each needle occurs in the child's writable memory, and where.
std::vector<int> count_in_memory(pid_t pid, const std::vector<std::string>& needles, std::string& where) {
  std::vector<int> counts(needles.size(), 0);
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) {
    where = std::string("cannot open the child's memory: ") + std::strerror(errno);
    return {};
  }
  std::string chunk;
  for (const auto& r : writable_regions(pid)) {
    constexpr std::size_t kChunk = 1 << 20, kOverlap = 256;
    for (std::uintptr_t at = r.begin; at < r.end;) {
      const std::size_t size = std::min<std::uintptr_t>(kChunk + kOverlap, r.end - at);
      chunk.resize(size);
      const ssize_t n = ::pread(mem, chunk.data(), size, static_cast<off_t>(at));
      if (n <= 0) break;
      const std::string_view view(chunk.data(), static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < needles.size(); ++i)
        for (auto p = view.find(needles[i]); p != std::string_view::npos; p = view.find(needles[i], p + 1)) {
          if (p >= kChunk && at + kChunk < r.end) continue;  // counted with the next chunk
          ++counts[i];
          where += "needle " + std::to_string(i) + " in" + (r.name.empty() ? std::string(" [anon]") : r.name) + "\n";
        }
      at += kChunk;
    }
  }
  ::close(mem);
  return counts;
}

TEST(SecretMemory, NoPasswordOrSecretStaysInTheMemoryOfTheProgram) {
  test::TempDir dir;
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  // Forked before any thread starts here and before the secrets are drawn, so
  // the child holds only what it is sent.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    run_child(to_child[0], from_child[1], dir.path() / "data");
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  const std::string binance_secret = hex(32), bybit_secret = hex(18);
  const std::string password = "Пар0ль-" + hex(4), new_password = "Новый-" + hex(10);
  test::FakeExchange fake(test::FakeExchange::Tls::Trusted);
  test::FakeAccount account(fake);
  fake.add_account("binance-key", binance_secret);
  fake.add_account("bybit-key", bybit_secret);
  const std::int64_t open = 1'700'000'000'000, close = open + 3'600'000;
  account.add_binance_fill({{"symbol", "BTCUSDT"}, {"id", 1}, {"orderId", 9001}, {"side", "BUY"}, {"price", "100"},
                            {"qty", "1"}, {"realizedPnl", "0"}, {"commission", "0.01"}, {"commissionAsset", "USDT"},
                            {"positionSide", "BOTH"}, {"time", open}});
  account.add_binance_fill({{"symbol", "BTCUSDT"}, {"id", 2}, {"orderId", 9002}, {"side", "SELL"}, {"price", "110"},
                            {"qty", "1"}, {"realizedPnl", "10"}, {"commission", "0.01"}, {"commissionAsset", "USDT"},
                            {"positionSide", "BOTH"}, {"time", close}});
  account.add_binance_income({{"symbol", "BTCUSDT"}, {"incomeType", "REALIZED_PNL"}, {"income", "10"},
                              {"asset", "USDT"}, {"time", close}, {"tranId", 1}});
  write_all(to_child[1], fake.base_url() + "\n" + test::write_test_ca(dir.path()).string() + "\n" + binance_secret +
                             "\n" + bybit_secret + "\n" + password + "\n" + new_password + "\n");

  std::string log;
  char c;
  while (log.size() < 6 || log.substr(log.size() - 6) != "ready\n") {
    if (::read(from_child[0], &c, 1) != 1) break;
    log.push_back(c);
  }
  std::string where;
  const auto counts = count_in_memory(pid, {binance_secret, bybit_secret, password, new_password}, where);
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  // The calls did their work, so the secrets went all the way through.
  std::istringstream lines(log);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  ASSERT_EQ(answers.size(), 10u) << log;
  EXPECT_EQ(answers[0], "ok null");
  EXPECT_EQ(answers[1], "ok true");
  EXPECT_EQ(answers[2], "ok null");
  EXPECT_EQ(answers[3], "ok true");
  EXPECT_EQ(answers[4], "ok null");
  EXPECT_EQ(answers[5], "ok null");
  EXPECT_EQ(answers[6], "ok \"Binance: подключение успешно\"");
  EXPECT_EQ(answers[7], "ok \"Bybit: подключение успешно\"");
  EXPECT_NE(answers[8].find("\"pair\":\"BTCUSDT\""), std::string::npos) << answers[8];

  ASSERT_EQ(counts.size(), 4u) << where;
  EXPECT_EQ(counts[0], 0) << "the Binance secret\n" << where;
  EXPECT_EQ(counts[1], 0) << "the Bybit secret\n" << where;
  EXPECT_EQ(counts[2], 0) << "the password (also the Bybit passphrase)\n" << where;
  EXPECT_EQ(counts[3], 0) << "the new password\n" << where;
}

// Tests run as root here, and root reads any process's memory: the program
// and the process that tries to read it then take an ordinary user's place.
constexpr uid_t kNobody = 65534;
void become_nobody() {
  if (::geteuid() != 0) return;
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(90);
}

// Whether another process of the same user can open `pid`'s memory: the
// errno of its attempt, 0 when it could.
int others_open_error(pid_t pid) {
  const pid_t reader = ::fork();
  if (reader == 0) {
    become_nobody();
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    ::_exit(mem >= 0 ? 0 : (errno & 0x7f));
  }
  int status = 0;
  ::waitpid(reader, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's first step: no core file, and its memory closed to the
// user's other processes.
TEST(SecretMemory, TheProgramIsNotDumpableAndMakesNoCore) {
  for (const bool hardened : {false, true}) {
    int from_child[2], to_child[2];
    ASSERT_EQ(::pipe(from_child), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(from_child[0]);
      ::close(to_child[1]);
      become_nobody();
      // A changed user turns dumping off by itself: start as a program does.
      ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      const std::string error = hardened ? platform::keep_memory_private() : std::string();
      rlimit core{};
      ::getrlimit(RLIMIT_CORE, &core);
      write_all(from_child[1], std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + " " +
                                   std::to_string(core.rlim_cur) + " " + std::to_string(core.rlim_max) + " " + error +
                                   "\n");
      char c;
      (void)::read(to_child[0], &c, 1);
      ::_exit(0);
    }
    ::close(from_child[1]);
    ::close(to_child[0]);
    std::string report;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') report.push_back(c);
    const int open_error = others_open_error(pid);
    ::close(to_child[1]);
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (hardened) {
      EXPECT_EQ(report, "0 0 0 ");
      EXPECT_EQ(open_error, EACCES) << "another process of the user reads the program's memory";
    } else {
      // Without it another process could: the check above can fail.
      EXPECT_EQ(report.substr(0, 2), "1 ");
      EXPECT_EQ(open_error, 0);
    }
  }
}

}  // namespace
}  // namespace pellomar
