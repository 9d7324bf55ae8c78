/*
 * Tests PasswordStore against its hash file. create refuses passwords of fewer than four
 * characters and refuses when a password is already set. verify recomputes PBKDF2-HMAC-SHA256 from
 * the salt and iteration count stored in the file, and change checks the old password before
 * writing. The current form is a leading byte 0x01, a little-endian 32-bit iteration count, a
 * 16-byte salt and a 32-byte hash. An older form, a bare SHA-256 digest, is rewritten by the first
 * verify that matches it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <openssl/evp.h>

#include "cpp/support/temp_dir.hpp"
#include "cpp/support/must.hpp"
#include "platform/atomic_file.hpp"
#include "sync/password.hpp"

namespace pellomar::sync {
namespace {

// Few iterations keep the tests fast; the count is read back from the file.
constexpr std::uint32_t kFast = 1000;

// Returns empty on a read failure, so an absent file compares like an empty one.
std::string read_hash_file(const std::filesystem::path& p) {
  std::error_code ec;
  return platform::read_file(p, ec).value_or("");
}

// Binary mode writes the bytes as given, NUL bytes included, so a hash file can be planted by
// hand.
void write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Builds the older file form: the raw 32-byte SHA-256 digest of the text, with no salt.
std::string sha256(const std::string& s) {
  std::string out(32, '\0');
  unsigned len = 0;
  EVP_Digest(s.data(), s.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(), nullptr);
  return out;
}

class PasswordTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::filesystem::path file_ = dir_ / "password.hash";
  // kFast is the iteration count used for new files.
  PasswordStore store_{file_, kFast};
};

TEST_F(PasswordTest, LengthCountsCharactersNotBytes) {
  struct Case {
    const char* password;
    bool accepted;
  };
  // Length counts Unicode characters. Three Cyrillic letters are six bytes and three emoji are
  // twelve, yet both are refused, while four of either are accepted.
  const Case cases[] = {{"abc", false}, {"abcd", true}, {"абв", false}, {"абвг", true}, {"", false},
                        {"😀😀😀", false}, {"😀😀😀😀", true}};
  for (const auto& c : cases) {
    // create refuses when a file exists, so each case starts without one.
    std::filesystem::remove(file_);
    const std::string error = test::failure_text(store_.create(c.password));
    if (c.accepted) {
      EXPECT_EQ(error, "") << c.password;
      EXPECT_TRUE(store_.verify(c.password)) << c.password;
    } else {
      EXPECT_EQ(error, "Пароль слишком короткий (мин. 4 символа)") << c.password;
      EXPECT_FALSE(store_.is_set()) << c.password;
    }
  }
}

TEST_F(PasswordTest, FileHoldsASaltedHashInTheCurrentForm) {
  EXPECT_FALSE(store_.is_set());
  EXPECT_FALSE(store_.verify("anything"));
  ASSERT_EQ(test::failure_text(store_.create("пароль1")), "");
  const std::string first = read_hash_file(file_);
  ASSERT_EQ(first.size(), 53u);
  EXPECT_EQ(first[0], '\x01');
  EXPECT_EQ(first.substr(1, 4), std::string("\xe8\x03\x00\x00", 4));  // 1000, little-endian
  // Offsets: the hash at 21 is PBKDF2 of the password with the salt at 5.
  std::string hash(32, '\0');
  const std::string password = "пароль1";
  PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(first.data() + 5),
                    16, 1000, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(hash.data()));
  EXPECT_EQ(first.substr(21), hash);
  struct stat st {};
  ::stat(file_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(store_.verify("пароль1"));
  EXPECT_FALSE(store_.verify("пароль2"));
  // An empty password never verifies.
  EXPECT_FALSE(store_.verify(""));

  // A new salt every write; both files verify.
  std::filesystem::remove(file_);
  ASSERT_EQ(test::failure_text(store_.create("пароль1")), "");
  EXPECT_NE(read_hash_file(file_), first);
  EXPECT_TRUE(store_.verify("пароль1"));
  write(file_, first);
  // Putting back the first file shows that verify takes the salt from the file, not from the
  // store.
  EXPECT_TRUE(store_.verify("пароль1"));
}

TEST_F(PasswordTest, NewFilesUseTheFullIterationCount) {
  // encode_password_file is deterministic for a given salt, here sixteen 's' characters, so its
  // header bytes can be pinned.
  const std::string file = encode_password_file("abcd", std::string(16, 's'), kPasswordIterations);
  ASSERT_EQ(file.size(), 53u);
  EXPECT_EQ(file.substr(0, 5), std::string("\x01\xc0\x27\x09\x00", 5));  // 600000
}

TEST_F(PasswordTest, CreateDoesNotReplaceASetPassword) {
  ASSERT_EQ(test::failure_text(store_.create("first-pass")), "");
  // A second create fails and leaves the first hash in place.
  EXPECT_EQ(test::failure_text(store_.create("second-pass")), "Пароль уже установлен");
  EXPECT_TRUE(store_.verify("first-pass"));
  EXPECT_FALSE(store_.verify("second-pass"));
}

TEST_F(PasswordTest, TheOlderFormIsUpgradedAtItsFirstMatch) {
  write(file_, sha256("старый"));
  // A wrong password leaves the older file as it is.
  EXPECT_FALSE(store_.verify("wrong"));
  EXPECT_EQ(read_hash_file(file_), sha256("старый"));  // a miss changes nothing
  EXPECT_TRUE(store_.verify("старый"));
  const std::string upgraded = read_hash_file(file_);
  ASSERT_EQ(upgraded.size(), 53u);
  EXPECT_EQ(upgraded[0], '\x01');
  EXPECT_TRUE(store_.verify("старый"));
  EXPECT_EQ(read_hash_file(file_), upgraded);  // the current form is not rewritten
}

TEST_F(PasswordTest, DamagedFilesNeverVerify) {
  const std::string good = encode_password_file("secret1", std::string(16, 'x'), kFast);
  // Copies the good file and overwrites bytes from offset at, so each case damages one field.
  auto with = [&](std::size_t at, std::string bytes) {
    std::string f = good;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  // Covers empty files and wrong lengths for both forms, a leading byte other than 0x01, a zero or
  // huge iteration count, and one changed byte in the hash or the salt. The older-form cases are
  // cut or padded away from 32 bytes.
  const std::string cases[] = {
      "",
      std::string(31, 'a'),
      sha256("secret1").substr(0, 31),
      sha256("secret1") + "x",
      good.substr(0, 52),
      good + "x",
      with(0, "\x02"),
      with(0, std::string("\x00", 1)),
      with(1, std::string("\x00\x00\x00\x00", 4)),  // no iterations
      with(1, "\xff\xff\xff\xff"),                   // far too many: refused, not computed
      with(40, "?"),                                 // the hash itself
      with(10, "?"),                                 // the salt
  };
  for (const auto& bytes : cases) {
    write(file_, bytes);
    // is_set reports a present file even when its contents cannot verify.
    EXPECT_TRUE(store_.is_set()) << bytes.size();
    EXPECT_FALSE(store_.verify("secret1")) << bytes.size();
    // A failed verify never rewrites the file.
    EXPECT_EQ(read_hash_file(file_), bytes);
  }
  write(file_, good);
  EXPECT_TRUE(store_.verify("secret1"));
}

TEST_F(PasswordTest, ChangeTestsTheOldPasswordFirst) {
  // With no password set, change answers with the wrong-old-password error.
  EXPECT_EQ(test::failure_text(store_.change("none-set", "newpass")), "Неверный старый пароль");
  ASSERT_EQ(test::failure_text(store_.create("oldpass")), "");
  EXPECT_EQ(test::failure_text(store_.change("wrong", "x")), "Неверный старый пароль");
  // The new password's length is checked only after the old one matches, and a refused change
  // keeps the old hash.
  EXPECT_EQ(test::failure_text(store_.change("oldpass", "abc")), "Пароль слишком короткий (мин. 4 символа)");
  EXPECT_TRUE(store_.verify("oldpass"));
  EXPECT_EQ(test::failure_text(store_.change("oldpass", "новый")), "");
  EXPECT_TRUE(store_.verify("новый"));
  EXPECT_FALSE(store_.verify("oldpass"));

  // From the older form, a too-short new password still leaves the upgrade.
  write(file_, sha256("legacy"));
  // The old password matched, so the older file is upgraded even though the new password is
  // refused.
  EXPECT_EQ(test::failure_text(store_.change("legacy", "abc")), "Пароль слишком короткий (мин. 4 символа)");
  EXPECT_EQ(read_hash_file(file_).size(), 53u);
  EXPECT_TRUE(store_.verify("legacy"));
}

TEST_F(PasswordTest, WriteFailuresAreReported) {
  ASSERT_EQ(test::failure_text(store_.create("first-pass")), "");
  // The path's parent is the existing hash file, so the write fails at the OS level and the error
  // carries "os error".
  PasswordStore in_a_file{file_ / "password.hash", kFast};  // its folder is a file
  const std::string error = test::failure_text(in_a_file.create("abcd"));
  EXPECT_NE(error.find("os error"), std::string::npos) << error;
  EXPECT_TRUE(store_.verify("first-pass"));
}

}  // namespace
}  // namespace pellomar::sync
