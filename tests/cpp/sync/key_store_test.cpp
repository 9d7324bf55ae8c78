#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "platform/atomic_file.hpp"
#include "platform/secret_box.hpp"
#include "sync/key_store.hpp"

namespace pellomar::sync {
namespace {

// Seals by a visible, reversible change, so the file format can be pinned.
class MarkingProtector final : public platform::SecretProtector {
 public:
  std::optional<std::string> protect(std::string_view plain, std::string&) override {
    return "sealed:" + std::string(plain);
  }
  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (sealed.substr(0, 7) != "sealed:") return std::nullopt;
    return std::string(sealed.substr(7));
  }
};

std::string read_store(const std::filesystem::path& p) {
  std::error_code ec;
  return platform::read_file(p, ec).value_or("<unreadable>");
}

TEST(KeyStoreFormat, WritesIndentedSealedEntries) {
  MarkingProtector protector;
  std::string error;
  EXPECT_EQ(serialize_key_store({}, protector, error), "{}");
  KeyStore store{{"binance", {"k1", "s1", std::nullopt}}, {"okx", {"k2", "s2", "p2"}}};
  const std::string expected = "{\n"
                               "  \"binance\": {\n"
                               "    \"api_key\": \"k1\",\n"
                               "    \"api_secret\": \"" + platform::base64_encode("sealed:s1") + "\",\n"
                               "    \"passphrase\": null,\n"
                               "    \"protected\": true\n"
                               "  },\n"
                               "  \"okx\": {\n"
                               "    \"api_key\": \"k2\",\n"
                               "    \"api_secret\": \"" + platform::base64_encode("sealed:s2") + "\",\n"
                               "    \"passphrase\": \"" + platform::base64_encode("sealed:p2") + "\",\n"
                               "    \"protected\": true\n"
                               "  }\n"
                               "}";
  auto text = serialize_key_store(store, protector, error);
  ASSERT_TRUE(text) << error;
  EXPECT_EQ(*text, expected);
  auto back = parse_key_store(*text, protector);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("okx").passphrase, "p2");
  EXPECT_EQ(back->at("binance").api_secret, "s1");
  EXPECT_EQ(back->at("binance").passphrase, std::nullopt);
}

TEST(KeyStoreFormat, ReadsClearEntriesAndIgnoresUnknownMembers) {
  MarkingProtector protector;
  auto store = parse_key_store(R"({
    "binance": {"api_key": "k", "api_secret": "s", "extra": [1]},
    "bybit": {"api_key": "k2", "api_secret": "s2", "passphrase": null, "protected": false},
    "okx": {"api_key": "k3", "api_secret": "s3", "passphrase": "p3"}
  })",
                               protector);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), 3u);
  EXPECT_EQ(store->at("binance").api_secret, "s");
  EXPECT_EQ(store->at("bybit").passphrase, std::nullopt);
  EXPECT_EQ(store->at("okx").passphrase, "p3");
  EXPECT_TRUE(parse_key_store("{}", protector)->empty());
}

TEST(KeyStoreFormat, AnyInvalidPartEmptiesTheStore) {
  MarkingProtector protector;
  const std::string good = R"("ok": {"api_key": "k", "api_secret": "s"})";
  const std::string sealed_bad = platform::base64_encode("not sealed");
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "\"text\"",
      "{" + good + ", \"x\": 5}",
      "{" + good + ", \"x\": {\"api_secret\": \"s\"}}",
      "{" + good + ", \"x\": {\"api_key\": 1, \"api_secret\": \"s\"}}",
      "{" + good + ", \"x\": {\"api_key\": \"k\", \"api_secret\": null}}",
      "{" + good + ", \"x\": {\"api_key\": \"k\", \"api_secret\": \"s\", \"passphrase\": 3}}",
      "{" + good + ", \"x\": {\"api_key\": \"k\", \"api_secret\": \"s\", \"protected\": \"yes\"}}",
      "{" + good + ", \"x\": {\"api_key\": \"k\", \"api_secret\": \"%%%\", \"protected\": true}}",
      "{" + good + ", \"x\": {\"api_key\": \"k\", \"api_secret\": \"" + sealed_bad + "\", \"protected\": true}}",
      "{\"x\": {\"api_key\": \"k\", \"api_secret\": \"" + platform::base64_encode("sealed:s") +
          "\", \"passphrase\": \"" + sealed_bad + "\", \"protected\": true}}",
      "{\"x\": {\"api_key\": \"k\", \"api_secret\": \"" + platform::base64_encode("sealed:\xff\xfe") +
          "\", \"protected\": true}}",
      "{\"x\": {\"api_key\": \"\xff\", \"api_secret\": \"s\"}}",
      "{" + good,
  };
  for (const auto& text : cases) EXPECT_EQ(parse_key_store(text, protector), std::nullopt) << text;
}

class KeyStoreFiles : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::FakeApp app_{dir_.path()};
  std::filesystem::path file_ = dir_ / "keys.json";
};

TEST_F(KeyStoreFiles, SavesEntriesBesideEachOther) {
  EXPECT_TRUE(load_keys(app_).empty());
  ASSERT_EQ(save_keys_entry(app_, "binance", {"bk", "bs-secret-value", std::nullopt}), "");
  ASSERT_EQ(save_keys_entry(app_, "bybit", {"yk", "ys-secret-value", "pass-phrase-value"}), "");
  ASSERT_EQ(save_keys_entry(app_, "binance", {"bk2", "bs2-secret-value", std::nullopt}), "");
  auto store = load_keys(app_);
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store.at("binance").api_key, "bk2");
  EXPECT_EQ(store.at("binance").api_secret, "bs2-secret-value");
  EXPECT_EQ(store.at("bybit").passphrase, "pass-phrase-value");
  EXPECT_EQ(store.count("Binance"), 0u);

  const std::string text = read_store(file_);
  for (const char* secret : {"bs-secret-value", "bs2-secret-value", "ys-secret-value", "pass-phrase-value"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(platform::base64_encode(secret)), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("\"api_key\": \"bk2\""), std::string::npos);
  struct stat st {};
  ::stat(file_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyStoreFiles, ClearEntriesAreSealedAtTheNextSave) {
  std::ofstream(file_) << R"({"okx": {"api_key": "ok", "api_secret": "clear-secret", "passphrase": "clear-pass"}})";
  EXPECT_EQ(load_keys(app_).at("okx").api_secret, "clear-secret");
  ASSERT_EQ(save_keys_entry(app_, "binance", {"bk", "bs", std::nullopt}), "");
  const std::string text = read_store(file_);
  EXPECT_EQ(text.find("clear-secret"), std::string::npos);
  EXPECT_EQ(text.find("clear-pass"), std::string::npos);
  auto store = load_keys(app_);
  EXPECT_EQ(store.at("okx").api_secret, "clear-secret");
  EXPECT_EQ(store.at("okx").passphrase, "clear-pass");
}

TEST_F(KeyStoreFiles, AFileFromAnotherAccountReadsEmptyAndIsReplaced) {
  test::TempDir other_dir;
  test::FakeApp other(other_dir.path());
  ASSERT_EQ(save_keys_entry(other, "binance", {"theirs", "their-secret", std::nullopt}), "");
  std::filesystem::copy_file(other_dir / "keys.json", file_);
  EXPECT_TRUE(load_keys(app_).empty());
  ASSERT_EQ(save_keys_entry(app_, "bybit", {"mine", "my-secret", std::nullopt}), "");
  auto store = load_keys(app_);
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.at("bybit").api_key, "mine");
}

TEST_F(KeyStoreFiles, AFailedSaveLeavesThePreviousFileIntact) {
  ASSERT_EQ(save_keys_entry(app_, "binance", {"bk", "bs", std::nullopt}), "");
  const std::string before = read_store(file_);
  // Limit the size of any file written now: the new store cannot be written.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string error = save_keys_entry(app_, "bybit", {"yk", "ys", std::nullopt});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_NE(error, "");
  EXPECT_NE(error.find("os error"), std::string::npos) << error;
  EXPECT_EQ(read_store(file_), before);
  EXPECT_EQ(load_keys(app_).size(), 1u);
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(KeyStoreFiles, WithoutADataFolderNothingIsStored) {
  test::FakeApp homeless;
  EXPECT_TRUE(load_keys(homeless).empty());
  EXPECT_EQ(save_keys_entry(homeless, "binance", {"k", "s", std::nullopt}), "no home folder");
}

}  // namespace
}  // namespace pellomar::sync
