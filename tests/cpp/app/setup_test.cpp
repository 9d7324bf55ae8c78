// The set-up step against real folders and a real database file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/setup.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "platform/clock.hpp"

namespace pellomar {
namespace {

// Records each call of a task starter, in call order, as "scanner:PATH" or "tracker:PATH". The
// lambdas capture `this`, so a StartLog must outlive any use of the starters it returns.
struct StartLog {
  std::vector<std::string> started;
  TaskStarters starters() {
    return {[this](AppHandle&, std::filesystem::path p) { started.push_back("scanner:" + p.string()); },
            [this](AppHandle&, std::filesystem::path p) { started.push_back("tracker:" + p.string()); }};
  }
};

// On a first start the folder does not exist yet. run_setup returns std::nullopt on success, and
// it must create the whole path, a 0700 folder and a 0600 diary.db, before either task is started.
TEST(Setup, FirstStartCreatesAPrivateFolderAndAPreparedDatabase) {
  test::TempDir tmp;
  const auto dir = tmp / "share" / "com.dorvik.pellomar.app";
  test::FakeApp app(dir);
  StartLog log;
  // A fixed clock in milliseconds, so setup reads the same time on every run.
  platform::ManualClock clock(1'700'000'000'000);
  ASSERT_EQ(run_setup(app, log.starters(), clock), std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits. Here that is owner read, write and execute,
  // and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "diary.db"));
  ASSERT_EQ(::stat((dir / "diary.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const auto db = (dir / "diary.db").string();
  // Both tasks get the database file's path, not the folder's, and the scanner is started before
  // the tracker.
  EXPECT_EQ(log.started, (std::vector<std::string>{"scanner:" + db, "tracker:" + db}));

  // The shared state is only there once setup succeeds. Its defaults are an empty coin list,
  // timeframe "1h", exchange "binance", no last signal, no pending restart, and an active window.
  AppState* state = app.state();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->top_coins.lock()->empty());
  EXPECT_EQ(*state->screener_tf.lock(), "1h");
  EXPECT_EQ(*state->active_exchange.lock(), "binance");
  EXPECT_EQ(*state->last_signal_at.lock(), 0);
  EXPECT_FALSE(*state->scanner_restart.lock());
  EXPECT_TRUE(state->window_active.load());
  auto conn = state->db.lock();
  // Setup leaves exactly one row in bot_params.
  auto stmt = conn->prepare("SELECT COUNT(*) FROM bot_params");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_int64(0), 1);
}

// A save killed between its write and its rename leaves "keys.json.tmp-" and
// six characters (sealed keys) or the same of password.hash; the next start
// removes them, and nothing else.
TEST(Setup, TemporaryFilesOfKilledWritesAreRemoved) {
  test::TempDir tmp;
  const auto dir = tmp / "app";
  std::filesystem::create_directory(dir);
  // Each of these is a save prefix followed by exactly six characters, whatever they are: "000000"
  // counts as well as "Ab12Cd".
  const char* left[] = {"keys.json.tmp-Ab12Cd", "keys.json.tmp-000000", "password.hash.tmp-zz99YY"};
  // Each must survive: "notes" is five characters, settings.json is another file, and "xkeys" does
  // not begin with the file's name.
  const char* kept[] = {"keys.json", "password.hash", "keys.json.tmp-notes", "keys.json.unreadable",
                        "settings.json.tmp-Ab12Cd", "xkeys.json.tmp-Ab12Cd"};
  for (const char* name : left) std::ofstream(dir / name) << "{\"binance\":";
  for (const char* name : kept) std::ofstream(dir / name) << "kept";
  test::FakeApp app(dir);
  StartLog log;
  platform::ManualClock clock(1'700'000'000'000);
  ASSERT_EQ(run_setup(app, log.starters(), clock), std::nullopt);
  for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST(Setup, ExistingFolderIsNarrowedToOwnerOnly) {
  test::TempDir tmp;
  const auto dir = tmp / "app";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  test::FakeApp app(dir);
  StartLog log;
  ASSERT_EQ(run_setup(app, log.starters(), platform::system_clock()), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
}

TEST(Setup, NoDataFolderStopsBeforeAnything) {
  // With no folder given, the fake platform reports no data folder.
  test::FakeApp app;  // the platform has no data folder
  StartLog log;
  auto error = run_setup(app, log.starters(), platform::system_clock());
  ASSERT_TRUE(error);
  // rfind with position 0 equal to 0 means the message begins with "no app dir".
  EXPECT_EQ(error->message.rfind("no app dir", 0), 0u) << error->message;
  EXPECT_EQ(error->kind, ErrorKind::no_data_dir);
  // A failure leaves no state behind and starts no task.
  EXPECT_EQ(app.state(), nullptr);
  EXPECT_TRUE(log.started.empty());
}

TEST(Setup, UnopenableDatabaseFailsWithItsTextAndStartsNoTask) {
  test::TempDir tmp;
  // A folder sitting at the database's path makes the open fail with ErrorKind::io, not as a
  // damaged file.
  std::filesystem::create_directories(tmp / "app" / "diary.db");
  test::FakeApp app(tmp / "app");
  StartLog log;
  auto error = run_setup(app, log.starters(), platform::system_clock());
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->message.empty());
  EXPECT_EQ(error->kind, ErrorKind::io) << error->message;
  EXPECT_EQ(app.state(), nullptr);
  EXPECT_TRUE(log.started.empty());
}

TEST(Setup, GarbageDatabaseFileFails) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "app");
  // 4096 bytes of 'x' are not a database header. The message is checked word for word.
  std::ofstream(tmp / "app" / "diary.db") << std::string(4096, 'x');
  test::FakeApp app(tmp / "app");
  StartLog log;
  auto error = run_setup(app, log.starters(), platform::system_clock());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "file is not a database");
  EXPECT_TRUE(log.started.empty());
}

}  // namespace
}  // namespace pellomar
