#pragma once
// A prepared diary.db in a temporary folder, a recording application with the
// state registered, and the few ways the market tests look at them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cpp/support/call_command.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "host/app_state.hpp"
#include "storage/database.hpp"

namespace pellomar::test {

// The kline tests' timeline: the wall clock at the first kline, the open time
// of that kline's minute, one minute.
inline constexpr std::int64_t kStart = 1'700'000'000'000;
inline constexpr std::int64_t kOpen = 1'699'999'980'000;
inline constexpr std::int64_t kMinute = 60'000;

class MarketFixture : public ::testing::Test {
 protected:
  MarketFixture() : db_path(dir / "diary.db"), app(dir.path()) {
    state = std::make_shared<AppState>(must(storage::init_db(db_path)));
    app.manage(state);
  }

  // A fresh state on the same file, as after a restart of the program.
  void restart() {
    state = std::make_shared<AppState>(must(storage::open_connection(db_path)));
    app.manage(state);
  }

  std::vector<nlohmann::json> events_named(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  // A connection of the test's own, as another task would have.
  platform::Db connect() { return must(storage::open_connection(db_path)); }

  std::int64_t count(const std::string& sql) {
    auto db = connect();
    auto stmt = db.prepare(sql);
    stmt.step();
    return stmt.column_int64(0);
  }

  // One call through the real command table, as the page makes it.
  std::shared_ptr<RecordingReply> call(std::string_view name, std::string args = "{}") {
    auto reply = call_command(app, name, std::move(args));
    EXPECT_TRUE(reply->settled()) << name << " is synchronous";
    return reply;
  }

  TempDir dir;
  std::filesystem::path db_path;
  FakeApp app;
  std::shared_ptr<AppState> state;
};

}  // namespace pellomar::test
