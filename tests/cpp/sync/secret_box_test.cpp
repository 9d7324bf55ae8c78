#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "cpp/support/temp_dir.hpp"
#include "platform/atomic_file.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::platform {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SecretBox, SealsOpenOnlyWithTheSameKeyFileAndMachine) {
  test::TempDir dir;
  std::ofstream(dir / "machine-a") << "aaaa\n";
  std::ofstream(dir / "machine-b") << "bbbb\n";
  KeyFileSecretBox box(dir / "secret.key", (dir / "machine-a").string());
  std::string error;
  auto sealed = box.protect("s3cr3t-секрет", error);
  ASSERT_TRUE(sealed) << error;
  EXPECT_EQ(sealed->find("s3cr3t"), std::string::npos);
  EXPECT_EQ(mode_of(dir / "secret.key"), 0600u);
  EXPECT_EQ(box.unprotect(*sealed), "s3cr3t-секрет");
  EXPECT_NE(*box.protect("s3cr3t-секрет", error), *sealed);  // a new nonce each time

  // Same key file, other machine; other key file, same machine.
  KeyFileSecretBox elsewhere(dir / "secret.key", (dir / "machine-b").string());
  EXPECT_EQ(elsewhere.unprotect(*sealed), std::nullopt);
  test::TempDir other;
  KeyFileSecretBox other_user(other / "secret.key", (dir / "machine-a").string());
  EXPECT_EQ(other_user.unprotect(*sealed), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(other / "secret.key"));  // opening never creates a key

  // Damage of any kind opens nothing.
  for (std::size_t i : {std::size_t(0), std::size_t(1), sealed->size() - 1}) {
    std::string bad = *sealed;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_EQ(box.unprotect(bad), std::nullopt) << i;
  }
  EXPECT_EQ(box.unprotect(sealed->substr(0, 20)), std::nullopt);
  EXPECT_EQ(box.unprotect(""), std::nullopt);
}

// What was sealed under a key file opens again once it is restored: a damaged
// one is never replaced, and a seal under it fails and says so.
TEST(SecretBox, AnExistingKeyFileIsNeverReplaced) {
  test::TempDir dir;
  std::ofstream(dir / "secret.key") << "short";
  KeyFileSecretBox box(dir / "secret.key");
  std::string error;
  EXPECT_EQ(box.protect("x", error), std::nullopt);
  EXPECT_NE(error.find("повреждён: он оставлен как есть"), std::string::npos) << error;
  std::error_code ec;
  EXPECT_EQ(platform::read_file(dir / "secret.key", ec), "short");
  // A missing one is made on the first seal.
  std::filesystem::remove(dir / "secret.key");
  auto sealed = box.protect("x", error);
  ASSERT_TRUE(sealed) << error;
  EXPECT_EQ(std::filesystem::file_size(dir / "secret.key"), 32u);
  EXPECT_EQ(box.unprotect(*sealed), "x");
}

TEST(Base64, IsStrict) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
  EXPECT_EQ(base64_decode("Zm9vYg=="), "foob");
  EXPECT_EQ(base64_decode(""), "");
  for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v Yg==", "Zm9vYg==\n", "__4=", "Zh==", "Zm9vYg==Zg==", "@@@@"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(AtomicFile, ReplacesWholeAndOnlyOnce) {
  test::TempDir dir;
  const auto file = dir / "f";
  ASSERT_FALSE(write_file_atomic(file, "one"));
  ASSERT_FALSE(write_file_atomic(file, "two", 0600));
  std::error_code ec;
  EXPECT_EQ(read_file(file, ec), "two");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(create_file_once(file, "three"), std::errc::file_exists);
  EXPECT_EQ(read_file(file, ec), "two");
  EXPECT_EQ(write_file_atomic(dir / "missing" / "f", "x"), std::errc::no_such_file_or_directory);
  // No temporary files stay behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename() == "f" ? 0 : 1;
  EXPECT_EQ(entries, 0);
  EXPECT_EQ(read_file(dir / "nope", ec), std::nullopt);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace pellomar::platform
