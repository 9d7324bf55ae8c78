// Strict column reads, on values SQLite computes without any column affinity.
#include "storage/columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "storage/database.hpp"
#include "cpp/support/must.hpp"

namespace pellomar::storage {
namespace {

// Each test gets a fresh in-memory database with no tables, so every value read comes from a bare
// SELECT expression that has no declared type and is never converted by column affinity.
struct ColumnsTest : ::testing::Test {
  Db db = test::must(open_connection(":memory:"));
  // Runs `reader` on the one column of "SELECT <expr> AS c"; the error text, or "".
  std::string read(const std::string& expr, const std::function<void(const Stmt&)>& reader) {
    // Prepares a one-row query whose only column is named c, which is why every expected error
    // text ends in "name: c"; db_result catches a failed read and the method returns its text, or
    // "" on success, so each case compares one string.
    Stmt stmt = db.prepare("SELECT " + expr + " AS c");
    // A SELECT of a constant always yields one row; step() must report it before any column can be
    // read.
    EXPECT_TRUE(stmt.step());
    auto read = db_result([&] { reader(stmt); });
    return read ? "" : read.error();
  }
};

// read_real accepts a stored integer as a real (7 gives 7.0) and fails on NULL, text and blob;
// read_written_real differs only in taking NULL, which it returns as NaN.
TEST_F(ColumnsTest, RealsTakeIntegersAndWrittenRealsTakeNull) {
  struct Case {
    const char* expr;
    // NaN never compares equal, so it cannot be an expected value and marks the failing cases
    // instead.
    double real;             // NaN: fails
    double written;          // what read_written_real gives
  } cases[] = {
      {"1.5", 1.5, 1.5},
      {"7", 7, 7},
      {"-9007199254740993", -9007199254740992.0, -9007199254740992.0},
      {"NULL", NAN, NAN},
      {"'1.5'", NAN, NAN},
      {"x'01'", NAN, NAN},
  };
  for (const auto& c : cases) {
    double got = 0;
    // The integer -9007199254740993 lies one past 2^53 in size; read_real rounds it to the nearest
    // double, -9007199254740992.0, rather than failing.
    const std::string error = read(c.expr, [&](const Stmt& s) { got = read_real(s, 0); });
    if (std::isnan(c.real)) EXPECT_NE(error, "") << c.expr;
    else EXPECT_EQ(got, c.real) << c.expr;

    const std::string written_error = read(c.expr, [&](const Stmt& s) { got = read_written_real(s, 0); });
    // For NULL, read_written_real succeeds and yields NaN, so the value is checked with isnan
    // instead of EXPECT_EQ.
    if (std::string_view(c.expr) == "NULL") EXPECT_TRUE(std::isnan(got));
    else if (std::isnan(c.written)) EXPECT_NE(written_error, "") << c.expr;
    else EXPECT_EQ(got, c.written) << c.expr;
  }
  // The message names the SQLite storage class that was found, then the index and the alias.
  EXPECT_EQ(read("'1.5'", [](const Stmt& s) { read_real(s, 0); }), "Invalid column type Text at index: 0, name: c");
  EXPECT_EQ(read("x'01'", [](const Stmt& s) { read_written_real(s, 0); }),
            "Invalid column type Blob at index: 0, name: c");
}

// No read converts between storage classes: the text '5' is not an integer, 2.0 is not an integer,
// and 5 is not text; an empty expected error means the read succeeds.
TEST_F(ColumnsTest, IntegersAndTexts) {
  struct Case {
    const char* expr;
    const char* int64_error;
    const char* int32_error;
    const char* text_error;
  } cases[] = {
      {"5", "", "", "Invalid column type Integer at index: 0, name: c"},
      {"9223372036854775807", "", "Integer 9223372036854775807 out of range at index 0",
       "Invalid column type Integer at index: 0, name: c"},
      {"-2147483648", "", "", "Invalid column type Integer at index: 0, name: c"},
      {"2.0", "Invalid column type Real at index: 0, name: c", "Invalid column type Real at index: 0, name: c",
       "Invalid column type Real at index: 0, name: c"},
      {"'5'", "Invalid column type Text at index: 0, name: c", "Invalid column type Text at index: 0, name: c", ""},
      {"'Открыта ✓ 𝄞'", "Invalid column type Text at index: 0, name: c",
       "Invalid column type Text at index: 0, name: c", ""},
      {"NULL", "Invalid column type Null at index: 0, name: c", "Invalid column type Null at index: 0, name: c",
       "Invalid column type Null at index: 0, name: c"},
      {"x'35'", "Invalid column type Blob at index: 0, name: c", "Invalid column type Blob at index: 0, name: c",
       "Invalid column type Blob at index: 0, name: c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.expr, [](const Stmt& s) { read_int64(s, 0); }), c.int64_error) << c.expr;
    // read_int32 takes -2147483648, the lowest 32-bit value, but rejects INT64_MAX with a range
    // error, which read_int64 accepts.
    EXPECT_EQ(read(c.expr, [](const Stmt& s) { read_int32(s, 0); }), c.int32_error) << c.expr;
    EXPECT_EQ(read(c.expr, [](const Stmt& s) { read_text(s, 0); }), c.text_error) << c.expr;
  }
  // opt starts non-empty, so the check proves that read_opt_text wrote nullopt for NULL rather
  // than leaving opt untouched.
  std::optional<std::string> opt = "x";
  EXPECT_EQ(read("NULL", [&](const Stmt& s) { opt = read_opt_text(s, 0); }), "");
  EXPECT_EQ(opt, std::nullopt);
}

// The CAST hands the bytes over as text unchanged, so catching invalid UTF-8 is up to read_text.
TEST_F(ColumnsTest, TextsMustBeUtf8) {
  // Overlong, surrogate, cut-off, past U+10FFFF, stray continuation byte.
  for (const char* bytes : {"c0af", "eda080", "e282", "f4908080", "80", "41ff42"})
    EXPECT_EQ(read(std::string("CAST(x'") + bytes + "' AS TEXT)", [](const Stmt& s) { read_text(s, 0); }),
              "Invalid UTF-8 text at index: 0, name: c")
        << bytes;
  std::string got;
  // Valid one-, three- and four-byte sequences (A, €, 𝄞) decode back to the same string.
  EXPECT_EQ(read("CAST(x'41e282acf09d849e' AS TEXT)", [&](const Stmt& s) { got = read_text(s, 0); }), "");
  EXPECT_EQ(got, "A€𝄞");
}

}  // namespace
}  // namespace pellomar::storage
