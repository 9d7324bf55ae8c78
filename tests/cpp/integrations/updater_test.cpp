#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "cpp/integrations/integration_fixture.hpp"
#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/test_cert.hpp"
#include "integrations/update_version.hpp"
#include "integrations/updater.hpp"

namespace pellomar::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exact texts the refusals must carry: a failed signature, and a file that is not an installer.
const std::string kBadSignature = "Подпись установщика не прошла проверку. Обновление отменено.";
const std::string kNotInstaller =
    "Скачанный файл не является установщиком. Проверьте, что релиз опубликован полностью.";

// The ELF magic, then letters a–z by position up to exactly `size` bytes, so elf(1024) is 4 magic
// bytes and 1020 letters; equal sizes give equal bytes, which lets a signature over elf(n) match a
// served elf(n).
std::string elf(std::size_t size) {
  std::string out = "\x7f" "ELF";
  while (out.size() < size) out += static_cast<char>('a' + out.size() % 26);
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Updater : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp / "tmp"); }
  std::string url(const std::string& path) const { return server.base_url() + path; }
  // The route captures its body by copy and owns it.
  void serve(const std::string& path, std::string body, int status = 200, std::string type = "application/octet-stream") {
    server.route(path, [=](const FakeRequest&) { return FakeResponse{status, body, type}; });
  }
  // Each call builds fresh options: the fixture's key, running version 1.1.9 for the version
  // checks, a 2 s network limit, and start and exit hooks that record instead of launching a
  // process or ending this one.
  integrations::UpdateOptions options() {
    integrations::UpdateOptions o;
    o.public_key = key.public_key_setting();
    o.running_version = "1.1.9";
    o.timeout = 2s;
    o.exit_delay = 10ms;
    o.temp_dir = temp / "tmp";
    o.program = temp / "pellomar";
    // Recording argv lets the tests check how the script was started.
    o.start = [this](const std::vector<std::string>& argv) -> Result<void> {
      started = argv;
      return {};
    };
    o.exit = [this](int code) { exit_code = code; };
    return o;
  }
  CommandResult update(const std::string& u, const std::string& signature) {
    return run_task(integrations::manual_update(options(), u, signature));
  }
  // A refusal is judged by this: the temporary folder must hold no file at all, partial or whole.
  bool nothing_written() const { return fs::is_empty(temp / "tmp"); }

  FakeExchange server{FakeExchange::Tls::None};
  MinisignPair key;
  TempDir temp;
  std::vector<std::string> started;
  std::optional<int> exit_code;
};

TEST_F(Updater, RefusedDownloadsWriteNothing) {
  const std::string good = elf(4096);
  // A 200 answer with an HTML page over 2000 bytes, refused for its content and not its size.
  serve("/html", "<!DOCTYPE html><html>" + std::string(2000, ' ') + "</html>", 200, "text/html");
  // One byte under the smallest accepted size.
  serve("/short", elf(1023));
  // "MZ" starts a Windows executable, not an ELF file.
  serve("/pe", "MZ" + std::string(4000, 'x'));
  serve("/good", good);
  // Each case gives a URL, a signature and the exact error: a 404, then three correctly signed
  // files that are not installers, then four signatures that fail against the fixture key (none,
  // another key's, one over other bytes, and a fixed base64 text).
  struct Case {
    std::string url, signature, error;
  } cases[] = {
      {url("/missing"), key.signature_setting(good), "Сервер вернул ошибку 404 Not Found при скачивании обновления"},
      {url("/html"), key.signature_setting(good), kNotInstaller},
      {url("/short"), key.signature_setting(elf(1023)), kNotInstaller},
      {url("/pe"), key.signature_setting("MZ" + std::string(4000, 'x')), kNotInstaller},
      {url("/good"), "", kBadSignature},
      {url("/good"), MinisignPair().signature_setting(good), kBadSignature},
      {url("/good"), key.signature_setting(good + "changed"), kBadSignature},
      {url("/good"), "bm90IGEgc2lnbmF0dXJl", kBadSignature},
  };
  for (const auto& c : cases) {
    auto r = update(c.url, c.signature);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.url;
    // Even a correctly signed file that is not an installer leaves nothing behind.
    EXPECT_TRUE(nothing_written()) << c.url;
  }
  // No script was started and the process was never told to exit.
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(exit_code);
}

// A build without an update key can install nothing: it downloads nothing either.
TEST_F(Updater, WithoutAnUpdateKeyNothingIsDownloaded) {
  serve("/good", elf(4096));
  auto o = options();
  // An empty key disables updates.
  o.public_key.clear();
  auto r = run_task(integrations::manual_update(o, url("/good"), key.signature_setting(elf(4096))));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Обновления отключены в этой сборке: ключ обновлений не задан.");
  // The refusal comes before any request.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(started.empty());
}

TEST_F(Updater, RefusalLeavesAnEarlierDownloadAlone) {
  // An installer left from an earlier run sits where a new download would go.
  std::ofstream(temp / "tmp" / integrations::kInstallerName) << "earlier";
  serve("/good", elf(2048));
  EXPECT_EQ(update(url("/good"), key.signature_setting(elf(2048) + "x")).error, kBadSignature);
  // The refused download did not overwrite the earlier file, and no script was written.
  EXPECT_EQ(read_all(temp / "tmp" / integrations::kInstallerName), "earlier");
  EXPECT_FALSE(fs::exists(temp / "tmp" / integrations::kScriptName));
}

TEST_F(Updater, NetworkFailuresPassTheClientText) {
  // The server is created and deleted to get a URL on a port where nothing listens.
  FakeExchange* gone = new FakeExchange(FakeExchange::Tls::None);
  const std::string closed = gone->base_url() + "/x";
  delete gone;
  auto r = update(closed, key.signature_setting("x"));
  EXPECT_FALSE(r.ok);
  // The HTTP client's text is passed on in the error.
  EXPECT_NE(r.error.find("error sending request"), std::string::npos) << r.error;
  // A 200 head and then a cut-off body: the update fails and the partial file is removed.
  server.script("/cut", {Fault::TruncatedBody, {200, elf(4096)}});
  EXPECT_FALSE(update(url("/cut"), key.signature_setting(elf(4096))).ok);
  EXPECT_TRUE(nothing_written());

  // A release server whose certificate ran out: the reason and the advice.
  FakeExchange expired(FakeExchange::Tls::Expired);
  expired.route("/x", [](const FakeRequest&) { return FakeResponse{200, elf(4096)}; });
  auto o = options();
  o.extra_ca_file = test::write_test_ca(temp.path()).string();
  auto refused = run_task(integrations::manual_update(o, expired.base_url() + "/x", key.signature_setting(elf(4096))));
  // The text names the host and advises checking the computer's date and time.
  EXPECT_EQ(refused.error,
            "сертификат сервера 127.0.0.1 не принят: срок его действия истёк — проверьте дату и время компьютера");
  EXPECT_TRUE(nothing_written());
}

// A release server that answers 200 with a chunked body of 64 KiB pieces: `pieces`
// of them (0: without end), then it holds the connection until the client
// lets go. The fake exchange sends a Content-Length, which the client refuses
// at the head; a chunked body has to be counted as it arrives.
class ChunkedServer {
 public:
  explicit ChunkedServer(std::size_t pieces) {
    thread_ = std::thread([this, pieces] {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      // If the destructor closes the acceptor before any client comes, accept fails and the thread
      // ends, so the join cannot hang.
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::asio::streambuf request;
      // The request is read only up to the blank line ending its head and is not parsed.
      boost::asio::read_until(socket, request, "\r\n\r\n", ec);
      // Chunk sizes are hex: 10000 is 65536 bytes, and each chunk is "10000\r\n", the data, then
      // "\r\n".
      const std::string chunk = "10000\r\n" + std::string(65536, 'z') + "\r\n";
      std::string first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      first += chunk;
      // The first chunk's data starts 7 bytes in, after "10000\r\n"; its first 4 bytes become the
      // ELF magic so the body begins like an installer.
      first.replace(first.size() - chunk.size() + 7, 4, "\x7f" "ELF");
      boost::asio::write(socket, boost::asio::buffer(first), ec);
      // With `pieces` 0 the loop runs until a write fails; otherwise `sent` already counts the
      // first chunk, so 4 sends 4 chunks, 262144 bytes in all.
      for (std::size_t sent = 1; !ec && (pieces == 0 || sent < pieces); ++sent)
        boost::asio::write(socket, boost::asio::buffer(chunk), ec);
      char byte;
      // Blocks until the client closes or sends, so the stall lasts as long as the client holds
      // on.
      socket.read_some(boost::asio::buffer(&byte, 1), ec);  // until the client closes
    });
  }
  // Closing the acceptor frees a thread still waiting in accept; a thread already serving ends
  // once the client lets go.
  ~ChunkedServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/pellomar"; }

 private:
  boost::asio::io_context io_;
  // Declared after io_, which it needs when constructed.
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

// The body goes to the file as it arrives, under the size limit: an endless
// answer is cut at the limit and what was written is removed.
TEST_F(Updater, AnAnswerOverTheLimitIsCutAndWhatWasWrittenRemoved) {
  ChunkedServer endless(0);
  auto o = options();
  // 1 MiB is 16 chunks of 64 KiB, which the endless body passes.
  o.max_bytes = 1 << 20;
  auto r = run_task(integrations::manual_update(o, endless.url(), key.signature_setting("x")));
  EXPECT_FALSE(r.ok);
  // The size refusal is the client's own text.
  EXPECT_NE(r.error.find("response body too large"), std::string::npos) << r.error;
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(started.empty());
}

// The user's cancel stops a download that stalls half-way; the part written
// is removed and nothing is started.
TEST_F(Updater, CancelStopsAStalledDownloadAndRemovesWhatWasWritten) {
  // Four chunks, then silence.
  ChunkedServer stalling(4);
  auto o = options();
  o.timeout = 60s;  // the cancel, not the limit, ends it
  // A separate io_context runs on its own thread, so this thread is free to watch the folder and
  // call cancel_updates while the download waits.
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, integrations::manual_update(o, stalling.url(), key.signature_setting("x")),
                                    boost::asio::use_future);
  std::thread runner([&io] { io.run(); });
  // Until the four pieces are in the file beside the installer's name.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The partial file's name is not fixed here, so any file of exactly 4 × 65536 = 262144 bytes
  // counts.
  auto written = [&] {
    for (const auto& e : fs::directory_iterator(temp / "tmp"))
      if (fs::file_size(e.path()) == 4 * 65536) return true;
    return false;
  };
  while (!written() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(written());
  const auto cancelled_at = std::chrono::steady_clock::now();
  // cancel_updates answers true when it stopped an update that was running.
  auto stopped = integrations::cancel_updates();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(*stopped);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // The cancel ends the wait promptly, far inside the 60 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  runner.join();
  auto r = done.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Обновление отменено пользователем.");
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(exit_code);
  // With nothing running, a cancel succeeds with the value false.
  auto again = integrations::cancel_updates();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "nothing runs any more";
}

TEST_F(Updater, AcceptsBothAlgorithmsAndFollowsRedirects) {
  const std::string installer = elf(1024);  // the smallest accepted
  serve("/files/pellomar", installer);
  // A 302 to the file's path, which the client must follow.
  server.route("/releases/latest", [](const FakeRequest&) {
    FakeResponse r{302, ""};
    r.headers.push_back({"Location", "/files/pellomar"});
    return r;
  });
  // Both signature forms are accepted: prehashed and plain.
  for (bool prehashed : {true, false}) {
    // The recorders are reset so each round stands alone.
    exit_code.reset();
    started.clear();
    testing::internal::CaptureStdout();
    auto r = update(url("/releases/latest"), key.signature_setting(installer, prehashed));
    const std::string out = testing::internal::GetCapturedStdout();
    // Exit code 0 means the update went all the way to the exit step.
    ASSERT_EQ(exit_code, 0) << prehashed << ": " << r.error;
    EXPECT_EQ(read_all(temp / "tmp" / integrations::kInstallerName), installer);
    const fs::path script = temp / "tmp" / integrations::kScriptName;
    // The script is started through /bin/sh with its path.
    EXPECT_EQ(started, (std::vector<std::string>{"/bin/sh", script.string()}));
    // Masking with perms::all ignores set-id and sticky bits; only the owner's read, write and
    // execute remain.
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
    // The four log lines, in order.
    EXPECT_EQ(out,
              "[UPDATER] Начинаем скачивание обновления...\n"
              "[UPDATER] Файл скачан. Подготовка установки...\n"
              "[UPDATER] Запуск сценария установки...\n"
              "[UPDATER] Установка запущена, приложение перезапустится автоматически.\n");
  }
}

// A cancel that comes once the installer is accepted is refused with its
// text, and the update goes ahead as the refusal says.
TEST_F(Updater, ACancelOnceTheInstallerIsCommittedIsRefused) {
  const std::string installer = elf(4096);
  serve("/pellomar", installer);
  auto o = options();
  std::optional<Result<bool>> answer;
  // The start hook calls cancel at the moment the script starts, after the installer has been
  // accepted.
  o.start = [&](const std::vector<std::string>& argv) -> Result<void> {
    answer = integrations::cancel_updates();
    started = argv;
    return {};
  };
  auto r = run_task(integrations::manual_update(o, url("/pellomar"), key.signature_setting(installer)));
  ASSERT_TRUE(answer);
  // A refused cancel is an error result, not a false value, and its text is kUpdateCommitted.
  ASSERT_FALSE(*answer) << "a cancel once the installer is committed was answered as a success";
  EXPECT_EQ(answer->error(), integrations::kUpdateCommitted);
  EXPECT_EQ(exit_code, 0) << r.error;
  EXPECT_EQ(read_all(temp / "tmp" / integrations::kInstallerName), installer);
  EXPECT_FALSE(started.empty());
  // Once manual_update has returned nothing runs, so a cancel succeeds with false.
  auto after = integrations::cancel_updates();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after) << "nothing runs any more";
}

// Once the installer is accepted every cancel is refused until the process
// ends, through the pause before the end too: cancels every 20 ms from the
// start of the script to the end of the process.
TEST_F(Updater, EveryCancelUntilTheEndIsRefused) {
  const std::string installer = elf(4096);
  serve("/pellomar", installer);
  auto o = options();
  // 300 ms between starting the script and exiting, room for about 15 knocks at 20 ms.
  o.exit_delay = 300ms;
  std::atomic<bool> ended{false};
  std::vector<Result<bool>> answers;
  std::thread knocker;
  o.start = [&](const std::vector<std::string>& argv) -> Result<void> {
    started = argv;
    // The knocker starts inside the start hook, so every knock comes after the commitment; it
    // stops when the exit hook sets `ended`.
    knocker = std::thread([&] {
      while (!ended.load()) {
        answers.push_back(integrations::cancel_updates());
        std::this_thread::sleep_for(20ms);
      }
    });
    return {};
  };
  std::optional<Result<bool>> at_the_end;
  o.exit = [&](int code) {
    // A cancel inside the exit hook, at the last moment, must be refused as well.
    at_the_end = integrations::cancel_updates();
    ended = true;
    exit_code = code;
  };
  auto r = run_task(integrations::manual_update(o, url("/pellomar"), key.signature_setting(installer)));
  // Joined before `answers` is read; until then the knocker is its only user.
  knocker.join();
  ASSERT_EQ(exit_code, 0) << r.error;
  ASSERT_TRUE(at_the_end);
  EXPECT_FALSE(at_the_end->ok()) << "a cancel just before the end was answered " << at_the_end->value();
  ASSERT_FALSE(answers.empty());
  std::size_t answered = 0;
  for (const auto& a : answers) {
    // Any ok answer, true or false, means a cancel was not refused.
    if (a.ok()) ++answered;
    else EXPECT_EQ(a.error(), integrations::kUpdateCommitted);
  }
  EXPECT_EQ(answered, 0u) << answered << " of " << answers.size() << " cancels were answered as if nothing ran";
}

// The version the update installs is the one its signature names: an older
// signed installer under a newer manifest version, the running version
// again, a version other than the one offered, or none at all is refused
// before anything is downloaded.
TEST_F(Updater, OnlyANewerSignedVersionIsInstalled) {
  const std::string installer = elf(4096);
  serve("/pellomar", installer);
  // Trusted comment fields are separated by tabs; each case adds its own version field, or none.
  const std::string stamp = "timestamp:1700000000\tfile:pellomar";
  struct Case {
    std::string trusted;
    std::string offered;
    bool installs;
  };
  // Each case gives the trusted comment, the offered version (empty means none offered) and
  // whether it installs. Field order does not matter, and "1.1.10" beats the running "1.1.9" by
  // numbers. A signed "2" matches an offered "2.0.0". An older or equal signed version is refused,
  // as is an offered version other than the signed one. A comment with no version field, an empty
  // or non-numeric field, a repeated field, or only "subversion:" is refused too.
  const Case cases[] = {
      {stamp + "\tversion:1.2.0", "1.2.0", true},
      {"version:1.1.10 " + stamp, "", true},  // numbers, not letters, compare
      {stamp + "\tversion:2", "2.0.0", true},
      {stamp + "\tversion:1.0.0", "9.9.9", false},  // the rollback
      {stamp + "\tversion:1.1.9", "1.1.9", false},
      {stamp + "\tversion:1.1.9.0", "", false},
      {stamp + "\tversion:1.1.8", "", false},
      {stamp + "\tversion:1.2.0", "9.9.9", false},
      {stamp, "9.9.9", false},
      {stamp + "\tversion:", "9.9.9", false},
      {stamp + "\tversion:9.9.x", "9.9.x", false},
      {stamp + "\tversion:1.2.0\tversion:9.9.9", "9.9.9", false},
      {stamp + "\tsubversion:9.9.9", "9.9.9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted + " offered " + c.offered);
    exit_code.reset();
    started.clear();
    // The request count before this case shows whether a refusal downloaded anything.
    const std::size_t asked = server.requests().size();
    auto o = options();
    o.offered_version = c.offered;
    // signature_file signs prehashed with the case's trusted comment and is base64-encoded into
    // the setting's form.
    auto r = run_task(integrations::manual_update(
        o, url("/pellomar"), platform::base64_encode(key.signature_file(installer, true, c.trusted))));
    if (c.installs) {
      EXPECT_EQ(exit_code, 0) << r.error;
      EXPECT_FALSE(started.empty());
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(exit_code);
    EXPECT_NE(r.error.find("Обновление отменено"), std::string::npos) << r.error;
    // A refusal comes before the download.
    EXPECT_EQ(server.requests().size(), asked) << "downloaded all the same";
    EXPECT_TRUE(started.empty());
  }
}

// The signed comment is outside text: only one well-formed version field counts.
TEST(UpdateVersion, ReadsOneVersionFieldAndComparesNumbers) {
  // Each comment with the version signed_version should read. Only "version:" at the start or
  // after a blank counts, and case matters. The value must be digit groups joined by single dots.
  // A second field, a 40-digit value or an embedded NUL gives none; the last string keeps its NUL
  // by passing the length 12.
  const std::pair<std::string, std::optional<std::string>> comments[] = {
      {"timestamp:1\tfile:p\tversion:1.2.3", "1.2.3"},
      {"version:10", "10"},
      {"a version:1.0 b", "1.0"},
      {"", std::nullopt},
      {"version:", std::nullopt},
      {"version:1..2", std::nullopt},
      {"version:.1", std::nullopt},
      {"version:1.", std::nullopt},
      {"version:1.2-beta", std::nullopt},
      {"version:-1", std::nullopt},
      {"version:1.2 version:1.2", std::nullopt},
      {"Version:1.2", std::nullopt},
      {"xversion:1.2", std::nullopt},
      {"version:" + std::string(40, '1'), std::nullopt},
      {std::string("version:1.2\0", 12), std::nullopt},
  };
  for (const auto& [comment, expected] : comments) EXPECT_EQ(integrations::signed_version(comment), expected) << comment;
  struct Order {
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts compare as numbers, and trailing zero parts make neither side newer. Any version is
  // newer than "", and the 11-digit value is not taken as newer than the 10-digit one.
  const Order orders[] = {{"1.1.10", "1.1.9", true}, {"1.2", "1.1.9", true},   {"1.1.9.0", "1.1.9", false},
                          {"1.1.9", "1.1.9.0", false}, {"1.1.9", "1.1.9", false}, {"1.1.8", "1.1.9", false},
                          {"2", "1.99.99", true},     {"1.1.9", "", true},        {"99999999999", "9999999999", false}};
  for (const auto& o : orders) EXPECT_EQ(integrations::is_newer_version(o.a, o.b), o.newer) << o.a << " vs " << o.b;
}

TEST(RestartScript, QuotesEveryPath) {
  // The path is wrapped in single quotes, and each inner ' becomes '\'' (close, escaped quote,
  // reopen).
  EXPECT_EQ(integrations::shell_quote("/tmp/a b/it's"), "'/tmp/a b/it'\\''s'");
  // The arguments are the downloaded installer, the program to replace, the pid to wait for and
  // the log path.
  const std::string s =
      integrations::restart_script("/run/u/pellomar_update", "/opt/my apps/pellomar", 4242, "/home/u/data/update.log");
  EXPECT_EQ(s.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_NE(s.find("pid=4242\n"), std::string::npos);
  EXPECT_NE(s.find("log='/home/u/data/update.log'\n"), std::string::npos);
  // The new build is first copied beside the program as .pellomar_update.new and then moved over
  // it, so the replacement is a rename within one folder.
  EXPECT_NE(s.find("cp -- '/run/u/pellomar_update' '/opt/my apps/.pellomar_update.new'"), std::string::npos);
  EXPECT_NE(s.find("mv -f -- '/opt/my apps/.pellomar_update.new' '/opt/my apps/pellomar'"), std::string::npos);
  // The restarted program gets its standard input from /dev/null.
  EXPECT_NE(s.find("\n'/opt/my apps/pellomar' </dev/null"), std::string::npos);
  // The script ends by deleting itself; 14 is the length of that line with its newline.
  EXPECT_EQ(s.substr(s.size() - 14), "rm -f -- \"$0\"\n");
}

// Runs a restart script to its end with /bin/sh; returns its exit status.
int run_script(const fs::path& dir, const std::string& text) {
  const fs::path script = dir / "restart.sh";
  std::ofstream(script) << text;
  const pid_t child = ::fork();
  // The child replaces itself with /bin/sh; if exec fails it exits with 127.
  if (child == 0) {
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 when the shell did not exit normally, for example when killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The id of a process that has ended and been reaped.
long ended_pid() {
  // The child exits at once and is reaped, so a script waiting for this pid finds it already gone.
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// When the script cannot do its work, the old program goes on as it was, the
// failure is in the data folder's log, and the next start prints it once.
TEST(RestartScript, ReportsWhatWentWrongAndNeverReplacesARunningProgram) {
  TempDir temp;
  const fs::path program = temp / "pellomar";
  const std::string old_program = read_all(UPDATE_STAND_IN);
  std::ofstream(program, std::ios::binary) << old_program;
  fs::permissions(program, fs::perms::owner_all);
  const fs::path log = temp / integrations::kUpdateLogName;
  const fs::path marker = program.string() + ".started";

  // The new program cannot be copied into place: the old one is started again.
  EXPECT_EQ(run_script(temp.path(), integrations::restart_script(temp / "missing_installer", program, ended_pid(), log)), 0);
  // The detached start gets up to 200 × 20 ms = 4 s.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(marker)) << "the old program was not started again";
  EXPECT_EQ(read_all(program), old_program);
  const std::string copied = read_all(log);
  EXPECT_NE(copied.find("FAILED: the new program could not replace " + program.string() +
                        "; the old version was started again"),
            std::string::npos)
      << copied;

  // A program folder that cannot take the new program: the download goes too.
  const fs::path installer = temp / "pellomar_update";
  std::ofstream(installer) << "#!/bin/sh\necho new\n";
  fs::remove(marker);
  // The program's folder does not exist, so nothing can be placed beside it; the script then
  // removes the installer.
  EXPECT_EQ(run_script(temp.path(), integrations::restart_script(installer, temp / "gone" / "pellomar", ended_pid(), log)), 0);
  EXPECT_FALSE(fs::exists(installer)) << "the installer that could not be put in place stays in the temporary folder";
  const std::string second = read_all(log);
  EXPECT_NE(second.find("FAILED: the new program could not replace " + (temp / "gone" / "pellomar").string()),
            std::string::npos)
      << second;

  testing::internal::CaptureStderr();
  // report_update_failure reads the failure from the log in this folder, prints it to stderr and
  // returns it; a second call finds nothing more.
  auto failures = integrations::report_update_failure(temp.path());
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(printed, "[UPDATER] Обновление не установлено: " + failures[0] + "\n");
  EXPECT_TRUE(integrations::report_update_failure(temp.path()).empty()) << "printed twice";
  // The page is told once, at the next start.
  auto told = integrations::take_update_failure();
  ASSERT_TRUE(told);
  EXPECT_NE(told->find("Обновление не установлено"), std::string::npos);
  EXPECT_NE(told->find(failures[0]), std::string::npos);
  EXPECT_FALSE(integrations::take_update_failure());

  // The program still runs when the wait is over: nothing is replaced or started.
  fs::remove(marker);
  // A sleeping child stands for a program that is still running.
  const pid_t running = ::fork();
  if (running == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  std::ofstream(temp / "new_program") << "#!/bin/sh\necho new\n";
  // The last argument bounds the script's wait; with the process still alive the script ends with
  // status 1 and replaces and starts nothing.
  EXPECT_EQ(run_script(temp.path(), integrations::restart_script(temp / "new_program", program, running, log, 3)), 1);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(read_all(program), old_program);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(read_all(log).find("FAILED: the program (pid " + std::to_string(running) +
                               ") was still running; the update was not installed"),
            std::string::npos);
}

// The whole road in a process of its own: it downloads, verifies, starts the
// script and ends with 0; the script then replaces the stand-in program with
// the new build (spaces in its folder) and starts it.
TEST(UpdateRun, ReplacesTheProgramAndStartsItAgain) {
  // The test builds its own objects instead of using the fixture, because the child must really
  // exit.
  FakeExchange server(FakeExchange::Tls::None);
  MinisignPair key;
  TempDir temp;
  const fs::path folder = temp / "my apps";
  fs::create_directories(folder);
  fs::create_directories(temp / "tmp");
  const fs::path program = folder / "pellomar";
  std::ofstream(program) << "#!/bin/sh\necho old\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string installer = read_all(UPDATE_STAND_IN);
  // The new build must reach the minimum installer size.
  ASSERT_GE(installer.size(), integrations::kMinInstallerBytes);
  server.route("/pellomar", [&](const FakeRequest&) { return FakeResponse{200, installer, "application/octet-stream"}; });

  // Stdout is flushed before fork so buffered output is not written twice, once by each process.
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without start or exit hooks the child really starts the script and ends itself; reaching
    // _Exit(3) would mean manual_update returned instead.
    integrations::UpdateOptions o;
    o.public_key = key.public_key_setting();
    o.timeout = 5s;
    o.exit_delay = 50ms;
    o.temp_dir = temp / "tmp";
    o.program = program;
    // The script writes its update log into this folder.
    o.log_dir = temp.path();
    auto r = run_task(integrations::manual_update(o, server.base_url() + "/pellomar", key.signature_setting(installer)));
    std::fprintf(stderr, "update returned: %s\n", r.error.c_str());
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 comes from the update's own exit.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const fs::path marker = program.string() + ".started";
  // The restart script runs detached; on a loaded machine it can take a while.
  for (int i = 0; i < 1200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  // The wait above allows up to 1200 × 50 ms = 60 s for the marker.
  ASSERT_TRUE(fs::exists(marker)) << "the new program was not started; update log:\n"
                                  << (fs::exists(temp / integrations::kUpdateLogName) ? read_all(temp / integrations::kUpdateLogName)
                                                                                      : std::string("(none)"));
  // The program has been replaced byte for byte by the new build.
  EXPECT_EQ(read_all(program), installer);
  EXPECT_FALSE(fs::exists(temp / "tmp" / integrations::kInstallerName)) << "the accepted installer stays in the temporary folder";
  EXPECT_FALSE(fs::exists(folder / ".pellomar_update.new"));
  // The script deletes itself last, after starting the program, so it may linger briefly.
  for (int i = 0; i < 100 && fs::exists(temp / "tmp" / integrations::kScriptName); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(temp / "tmp" / integrations::kScriptName)) << "the script did not delete itself";
  const std::string log = read_all(temp / integrations::kUpdateLogName);
  EXPECT_NE(log.find("update: the new program is in place"), std::string::npos) << log;
  // The log must hold no failure line.
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
}

}  // namespace
}  // namespace pellomar::test
