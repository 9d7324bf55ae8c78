// What the start-failure dialog says, by the state the journal file is in.
#include <gtest/gtest.h>

#include <fstream>

#include "app/start_failure_text.hpp"
#include "cpp/support/temp_dir.hpp"

namespace pellomar {
namespace {
namespace fs = std::filesystem;

TEST(StartFailureText, NamesTheFileAndWhatToDoForEachKindOfJournal) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& db);
    const char* error;
    const char* advice;
  };
  const Case cases[] = {
      {"damaged", [](const fs::path& db) { std::ofstream(db) << std::string(100, 'x'); }, "file is not a database",
       "Программа оставила его как есть"},
      {"a folder", [](const fs::path& db) { fs::create_directory(db); }, "unable to open database file",
       "На месте журнала лежит папка"},
      {"a dangling link", [](const fs::path& db) { fs::create_symlink(db.parent_path() / "gone" / "x.db", db); },
       "unable to open database file", "ссылка на файл, которого нет"},
      {"read-only", [](const fs::path& db) { std::ofstream(db) << ""; }, "attempt to write a readonly database",
       "Разрешите запись"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path db = tmp.path() / "diary.db";
    c.make(db);
    const auto before = fs::symlink_status(db).type();
    auto failure = explain_setup_failure(tmp.path(), c.error);
    EXPECT_EQ(failure.headline, "Pellomar не может открыть журнал сделок") << c.name;
    EXPECT_NE(failure.details.find(c.error), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_NE(failure.details.find("Файл: " + db.string()), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_NE(failure.details.find(c.advice), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_EQ(fs::symlink_status(db).type(), before) << c.name << ": looked at, never changed";
  }
}

TEST(StartFailureText, NoDataFolderSaysSo) {
  auto failure = explain_setup_failure(std::nullopt, "no app dir: HOME is not set");
  EXPECT_EQ(failure.headline, "Pellomar не может найти папку для своих данных");
  EXPECT_NE(failure.details.find("no app dir: HOME is not set"), std::string::npos) << failure.details;
}

}  // namespace
}  // namespace pellomar
