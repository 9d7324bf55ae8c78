#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "cpp/support/temp_dir.hpp"
#include "shell/web_data.hpp"

namespace pellomar::shell {
namespace {
namespace fs = std::filesystem;

// A store file as the browser keeps it: one ItemTable of keys and values.
void make_store(const fs::path& file, int items) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                   "value BLOB NOT NULL ON CONFLICT FAIL); DELETE FROM ItemTable;",
               nullptr, nullptr, nullptr);
  for (int i = 0; i < items; ++i)
    sqlite3_exec(db, ("INSERT INTO ItemTable VALUES ('k" + std::to_string(i) + "', x'6100')").c_str(), nullptr, nullptr,
                 nullptr);
  sqlite3_close(db);
}

int items_in(const fs::path& file) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return count;
}

// The browser wipes a store it could not write; the next start puts the
// copy back, and a store that holds data refreshes the copy.
TEST(WebData, AStoreThatVanishedOrCameBackEmptyIsPutBack) {
  test::TempDir web;
  fs::create_directories(web / "localstorage");
  const fs::path store = web / "localstorage" / "pellomar_localhost_0.localstorage";
  make_store(store, 3);
  EXPECT_TRUE(keep_store_copies(web.path()).empty());
  EXPECT_EQ(items_in(web / "localstorage-copy" / store.filename()), 3);

  fs::remove(store);
  auto said = keep_store_copies(web.path());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("gone"), std::string::npos) << said[0];
  EXPECT_EQ(items_in(store), 3);

  // Dropped and started afresh by the browser: a new, empty file (its inode
  // number comes back at once on most file systems).
  make_store(store, 4);
  EXPECT_TRUE(keep_store_copies(web.path()).empty());
  fs::remove(store);
  make_store(store, 0);
  said = keep_store_copies(web.path());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("empty"), std::string::npos) << said[0];
  EXPECT_EQ(items_in(store), 4);

  make_store(store, 5);  // the user's own changes: they become the copy
  EXPECT_TRUE(keep_store_copies(web.path()).empty());
  EXPECT_EQ(items_in(store), 5);
  EXPECT_EQ(items_in(web / "localstorage-copy" / store.filename()), 5);

  // A store that is not a store is left alone when the copy has nothing either.
  test::TempDir other;
  fs::create_directories(other / "localstorage");
  std::ofstream(other / "localstorage" / "x.localstorage") << "not a database";
  EXPECT_TRUE(keep_store_copies(other.path()).empty());
  EXPECT_TRUE(fs::exists(other / "localstorage" / "x.localstorage"));
}

// The page cleared its own store (every key removed): that is the user's wish,
// and no later start brings the old data back.
TEST(WebData, AStoreThePageEmptiedStaysEmpty) {
  for (const bool put_back_first : {false, true}) {
    test::TempDir web;
    fs::create_directories(web / "localstorage");
    const fs::path store = web / "localstorage" / "pellomar_localhost_0.localstorage";
    make_store(store, 3);
    EXPECT_TRUE(keep_store_copies(web.path()).empty());
    if (put_back_first) {  // the store the page empties is one a start put back
      fs::remove(store);
      ASSERT_EQ(keep_store_copies(web.path()).size(), 1u);
      ASSERT_EQ(items_in(store), 3);
    }
    make_store(store, 0);  // the same file, its items deleted
    auto said = keep_store_copies(web.path());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "the page emptied its store " + store.string() + "; the copy of 3 items was let go");
    EXPECT_EQ(items_in(store), 0);
    EXPECT_TRUE(keep_store_copies(web.path()).empty());
    fs::remove(store);  // and later gone: there is nothing to bring back
    EXPECT_TRUE(keep_store_copies(web.path()).empty());
    EXPECT_FALSE(fs::exists(store));
  }
}

// The start's checks: a folder that cannot be written, and a disk with less
// room than asked for, each say so.
TEST(WebData, NoRoomOrNoWritingIsSaid) {
  test::TempDir web;
  EXPECT_FALSE(check_web_data(web.path()));
  auto full = check_web_data(web.path(), std::uint64_t{1} << 62);
  ASSERT_TRUE(full);
  EXPECT_NE(full->details.find("Освободите место на диске"), std::string::npos) << full->details;
  // Its place taken by a file: the folder cannot be made.
  std::ofstream(web / "blocked");
  auto blocked = check_web_data(web / "blocked");
  ASSERT_TRUE(blocked);
  EXPECT_NE(blocked->details.find("Разрешите запись"), std::string::npos) << blocked->details;
}

}  // namespace
}  // namespace pellomar::shell
