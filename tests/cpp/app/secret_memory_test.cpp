// Passwords and exchange secrets in the program's memory. The loopback test
// host answers the page's calls over its bridge (WebSocket, command table,
// real key store, password file and TLS to a fake exchange); this process
// sends them as the page does, then reads the host's whole writable memory
// through /proc/PID/mem, as a crash dump would hold it, and counts the
// secrets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_account.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/test_cert.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/secret_memory.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define PELLOMAR_TEST_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define PELLOMAR_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLOMAR_TEST_ASAN 1
#elif __has_feature(thread_sanitizer)
#define PELLOMAR_TEST_TSAN 1
#endif
#endif
#ifdef PELLOMAR_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

// The loopback test host, started as the browser tests start it, with its
// data folder's settings pointing at the fake exchange. Its bridge is reached
// the way the page reaches it: one WebSocket, JSON text frames.
struct TestHost {
  pid_t pid = -1;
  std::string authority, token;
};

TestHost start_test_host(const std::filesystem::path& data_dir) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(PELLOMAR_TESTHOST_PATH, PELLOMAR_TESTHOST_PATH, "--data-dir", data_dir.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  TestHost host;
  host.pid = pid;
  std::string line;
  char c;
  // The host's ready line; other lines (its own log) come before it.
  while (::read(out[0], &c, 1) == 1) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    const std::string_view prefix = "PELLOMAR_TESTHOST http://";
    if (line.rfind(prefix, 0) == 0) {
      const auto rest = line.substr(prefix.size());
      host.authority = rest.substr(0, rest.find('/'));
      host.token = rest.substr(rest.find("token=") + 6);
      break;
    }
    line.clear();
  }
  // Its later output is let go unread.
  std::thread([fd = out[0]] {
    char sink[512];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
  }).detach();
  return host;
}

class Bridge {
 public:
  explicit Bridge(const TestHost& host) : ws_(io_) {
    namespace http = boost::beast::http;
    const auto colon = host.authority.rfind(':');
    boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(host.authority.substr(0, colon)),
                                      static_cast<unsigned short>(std::stoi(host.authority.substr(colon + 1))));
    ws_.next_layer().connect(at);
    const std::string origin = "http://" + host.authority;
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin](boost::beast::websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws_.handshake(host.authority, "/bridge?token=" + host.token);
    ws_.text(true);
  }
  // One call; answers how it was settled ("ok VALUE" or "error TEXT").
  std::string call(std::string_view cmd, const nlohmann::json& args) {
    const std::int64_t id = ++last_id_;
    const std::string frame = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
    ws_.write(boost::asio::buffer(frame));
    for (;;) {
      boost::beast::flat_buffer in;
      ws_.read(in);
      auto reply = nlohmann::json::parse(boost::beast::buffers_to_string(in.data()), nullptr, false);
      if (!reply.is_object() || !reply.contains("id") || reply["id"] != id) continue;  // an event
      return reply.value("ok", false) ? "ok " + reply["value"].dump() : "error " + reply.value("error", "");
    }
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::int64_t last_id_ = 0;
};

struct Region {
  std::uintptr_t begin, end;
  std::string name;
};

// A sanitizer's runtime (the test host is built as this test is) maps
// terabytes writable for itself at fixed places: its shadow, which describes
// the program's bytes (which may be read, who last wrote them) and holds
// none of them, so no secret. Reading it all through /proc takes hours. The
// runtime reserves these spans whole at start, so nothing else lies there.
bool is_sanitizer_shadow(const Region& r) {
  struct Span {
    std::uintptr_t begin, end;
  };
  std::vector<Span> spans;
#if defined(PELLOMAR_TEST_ASAN)
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  spans.push_back({offset, offset + (std::uintptr_t{1} << (47 - scale))});  // of the 47-bit user space
#elif defined(PELLOMAR_TEST_TSAN) && defined(__x86_64__)
  // Its shadow and meta shadow on x86-64 Linux.
  spans.push_back({0x010000000000, 0x200000000000});
  spans.push_back({0x300000000000, 0x340000000000});
#endif
  for (const auto& s : spans)
    if (r.begin >= s.begin && r.end <= s.end) return true;
  return false;
}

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
    Region r{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16), name};
    if (!is_sanitizer_shadow(r)) out.push_back(std::move(r));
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
  const std::string binance_secret = hex(32), bybit_secret = hex(18);
  const std::string password = "Пар0ль-" + hex(4), new_password = "Новый-" + hex(10);
  test::FakeExchange fake(test::FakeExchange::Tls::Trusted);
  test::FakeAccount account(fake);
  fake.add_account("binance-key", binance_secret);
  fake.add_account("bybit-key", bybit_secret);
  // Traded two days ago: the sync reads up to now, as the page asks it to.
  const std::int64_t now = platform::system_clock().now_ms();
  const std::int64_t open = now - 2 * 86'400'000, close = open + 3'600'000;
  account.add_binance_fill({{"symbol", "BTCUSDT"}, {"id", 1}, {"orderId", 9001}, {"side", "BUY"}, {"price", "100"},
                            {"qty", "1"}, {"realizedPnl", "0"}, {"commission", "0.01"}, {"commissionAsset", "USDT"},
                            {"positionSide", "BOTH"}, {"time", open}});
  account.add_binance_fill({{"symbol", "BTCUSDT"}, {"id", 2}, {"orderId", 9002}, {"side", "SELL"}, {"price", "110"},
                            {"qty", "1"}, {"realizedPnl", "10"}, {"commission", "0.01"}, {"commissionAsset", "USDT"},
                            {"positionSide", "BOTH"}, {"time", close}});
  account.add_binance_income({{"symbol", "BTCUSDT"}, {"incomeType", "REALIZED_PNL"}, {"income", "10"},
                              {"asset", "USDT"}, {"time", close}, {"tranId", 1}});
  const auto data_dir = dir.path() / "data";
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "settings.json")
      << nlohmann::json{{"binance_futures_rest", fake.base_url()}, {"binance_spot_rest", fake.base_url()},
                        {"bybit_rest", fake.base_url()}, {"extra_ca_file", test::write_test_ca(dir.path()).string()}}
             .dump();

  const TestHost host = start_test_host(data_dir);
  ASSERT_GT(host.pid, 0);
  ASSERT_FALSE(host.token.empty()) << "the test host did not start";
  struct Ended {
    pid_t pid;
    ~Ended() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ended{host.pid};

  std::vector<std::string> answers;
  {
    Bridge bridge(host);
    answers.push_back(bridge.call("create_password", {{"password", password}}));
    answers.push_back(bridge.call("verify_password", {{"password", password}}));
    answers.push_back(bridge.call("change_password", {{"oldPass", password}, {"newPass", new_password}}));
    answers.push_back(bridge.call("verify_password", {{"password", new_password}}));
    answers.push_back(bridge.call("save_exchange_keys",
                                  {{"exchange", "binance"}, {"apiKey", "binance-key"}, {"apiSecret", binance_secret}}));
    answers.push_back(bridge.call("save_exchange_keys", {{"exchange", "bybit"},
                                                         {"apiKey", "bybit-key"},
                                                         {"apiSecret", bybit_secret},
                                                         {"passphrase", password}}));
    answers.push_back(bridge.call("test_exchange_connection", {{"exchange", "binance"}}));
    answers.push_back(bridge.call("test_exchange_connection", {{"exchange", "bybit"}}));
    // The synchronisation reads its keys from the store, not from the page.
    answers.push_back(bridge.call("sync_binance", {{"startTime", now - 730LL * 86'400'000}, {"endTime", now}}));
  }
  std::string where;
  const auto counts = count_in_memory(host.pid, {binance_secret, bybit_secret, password, new_password}, where);

  // The calls did their work, so the secrets went all the way through.
  ASSERT_EQ(answers.size(), 9u);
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
