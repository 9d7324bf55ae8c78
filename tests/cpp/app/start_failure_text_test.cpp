// What the start-failure dialog says, by the state the journal file is in.
#include <gtest/gtest.h>

#include <fstream>

#include "app/start_failure_text.hpp"
#include "cpp/support/temp_dir.hpp"

namespace pellomar {
namespace {
namespace fs = std::filesystem;

// Each case builds diary.db in a fresh temp folder. It then checks the headline, the quoted error
// text, the "Файл: " line naming the file, and an advice phrase particular to that state.
TEST(StartFailureText, NamesTheFileAndWhatToDoForEachKindOfJournal) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    void (*make)(const fs::path& db);
    Error error;
    const char* advice;
  };
  // The read-only case writes an empty file that is still writable: its advice can only come from
  // ErrorKind::read_only. The dangling link points into a "gone" folder that is never made.
  const Case cases[] = {
      {"damaged", [](const fs::path& db) { std::ofstream(db) << std::string(100, 'x'); }, Error{"file is not a database"},
       "Программа оставила его как есть"},
      {"a folder", [](const fs::path& db) { fs::create_directory(db); },
       Error{"unable to open database file", ErrorKind::io},
       "На месте журнала лежит папка"},
      {"a dangling link", [](const fs::path& db) { fs::create_symlink(db.parent_path() / "gone" / "x.db", db); },
       Error{"unable to open database file", ErrorKind::io}, "ссылка на файл, которого нет"},
      {"read-only", [](const fs::path& db) { std::ofstream(db) << ""; },
       Error{"attempt to write a readonly database", ErrorKind::read_only}, "Разрешите запись"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path db = tmp.path() / "diary.db";
    c.make(db);
    // symlink_status looks at the link itself. For the dangling link, following it would report
    // not_found instead of symlink.
    const auto before = fs::symlink_status(db).type();
    auto failure = explain_setup_failure(tmp.path(), c.error);
    EXPECT_EQ(failure.headline, "Pellomar не может открыть журнал сделок") << c.name;
    EXPECT_NE(failure.details.find(c.error.message), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_NE(failure.details.find("Файл: " + db.string()), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_NE(failure.details.find(c.advice), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_EQ(fs::symlink_status(db).type(), before) << c.name << ": looked at, never changed";
  }
}

// The advice follows the error's kind; its text is only quoted. The journal
// and its folder are writable, so nothing on disk points to a refused write.
TEST(StartFailureText, TheAdviceFollowsTheKindNotTheText) {
  struct Case {
    const char* name;
    Error error;
    const char* advice;
    const char* not_advice;
  };
  // "disk I/O error" with kind read_only still gets the write advice. "readonly" in the text with
  // kind io gets the damaged-file advice. Kind no_data_dir gets the HOME advice and no "Файл: "
  // line. A "no app dir" prefix with kind other gets no HOME advice.
  const Case cases[] = {
      {"read-only, said in other words", Error{"disk I/O error", ErrorKind::read_only}, "Разрешите запись",
       "Программа оставила его как есть"},
      {"the word without the kind", Error{"cannot copy readonly_journal.db", ErrorKind::io},
       "Программа оставила его как есть", "Разрешите запись"},
      {"no data folder, said in other words", Error{"HOME is not set", ErrorKind::no_data_dir},
       "Задайте HOME или XDG_DATA_HOME", "Файл: "},
      {"the prefix without the kind", Error{"no app dir was needed here", ErrorKind::other},
       "Программа оставила его как есть", "Задайте HOME"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    // A damaged journal exists in every case, so the file on disk favours the damaged-file advice
    // whatever the kind is.
    std::ofstream(tmp / "diary.db") << std::string(100, 'x');
    const auto failure = explain_setup_failure(tmp.path(), c.error);
    EXPECT_NE(failure.details.find(c.error.message), std::string::npos) << c.name << ": " << failure.details;
    EXPECT_NE(failure.details.find(c.advice), std::string::npos) << c.name << ": " << failure.details;
    // npos means the phrase must be absent from the text.
    EXPECT_EQ(failure.details.find(c.not_advice), std::string::npos) << c.name << ": " << failure.details;
  }
}

TEST(StartFailureText, NoDataFolderSaysSo) {
  // With no folder there is no file to name, and the headline speaks of the data folder instead of
  // the journal.
  auto failure = explain_setup_failure(std::nullopt, Error{"no app dir: HOME is not set", ErrorKind::no_data_dir});
  EXPECT_EQ(failure.headline, "Pellomar не может найти папку для своих данных");
  EXPECT_NE(failure.details.find("no app dir: HOME is not set"), std::string::npos) << failure.details;
}

}  // namespace
}  // namespace pellomar
