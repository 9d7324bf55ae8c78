/*
 * Pins the key store in two layers. serialize_key_file and parse_key_file are checked on in-memory
 * text, using a protector whose seal is a visible prefix so the exact JSON can be compared.
 * load_keys and save_keys_entry are then checked against a real temp folder through FakeApp.
 * Several file tests copy or overwrite keys.json and secret.key between calls to stand for
 * foreign, restored or damaged state. Entries that fail to open go to unopened and are written
 * back as stored. A file that is not a JSON object is marked unreadable and set aside before a
 * save.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "cpp/support/must.hpp"
#include "platform/atomic_file.hpp"
#include "platform/secret_box.hpp"
#include "sync/key_store.hpp"

#include <nlohmann/json.hpp>

namespace pellomar::sync {
namespace {

// Seals by a visible, reversible change, so the file format can be pinned.
class MarkingProtector final : public platform::SecretProtector {
 public:
  // Never fails and ignores its error-text out parameter; the result is "sealed:" plus the plain
  // text, which the serializer then base64-encodes, as the expected text below shows.
  std::optional<std::string> protect(std::string_view plain, std::string&) override {
    return "sealed:" + std::string(plain);
  }
  // Anything without the seven-byte prefix is refused with nullopt, which is how the tests build
  // an entry that will not open: "sealed:s1" opens to "s1", while "not sealed" does not.
  std::optional<platform::SecretText> unprotect(std::string_view sealed) override {
    if (sealed.substr(0, 7) != "sealed:") return std::nullopt;
    return platform::SecretText(sealed.substr(7));
  }
};

// Returns the file bytes, or the marker "<unreadable>" when reading fails, so a comparison with
// expected content fails visibly instead of matching an empty result.
std::string read_store(const std::filesystem::path& p) {
  std::error_code ec;
  return platform::read_file(p, ec).value_or("<unreadable>");
}

TEST(KeyStoreFormat, WritesIndentedSealedEntries) {
  MarkingProtector protector;
  // An empty store serializes to "{}" with no line break, unlike the indented form of a filled
  // one.
  auto empty = serialize_key_file({}, protector);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{}");
  // Entry fields are key, secret and passphrase in that order; the trailing {} is an empty
  // unopened set, and false marks the file as readable.
  KeyFile store{{{"binance", {"k1", "s1", std::nullopt}}, {"okx", {"k2", "s2", "p2"}}}, {}, false};
  // Pins the layout: two-space indent and members in the order api_key, api_secret, passphrase,
  // protected. Only the secret and a present passphrase are sealed and base64-encoded; an absent
  // passphrase is written as null.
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
  auto text = serialize_key_file(store, protector);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, expected);
  // The round trip restores the plain secrets and the null passphrase, and nothing lands in
  // unopened.
  auto back = parse_key_file(*text, protector);
  EXPECT_EQ(back.keys.at("okx").passphrase, "p2");
  EXPECT_EQ(back.keys.at("binance").api_secret, "s1");
  EXPECT_EQ(back.keys.at("binance").passphrase, std::nullopt);
  EXPECT_TRUE(back.unopened.empty());
}

TEST(KeyStoreFormat, ReadsClearEntriesAndIgnoresUnknownMembers) {
  MarkingProtector protector;
  // Entries without "protected", or with it false, are read as clear text, and an unknown member
  // such as "extra" does not stop an entry from reading.
  auto file = parse_key_file(R"({
    "binance": {"api_key": "k", "api_secret": "s", "extra": [1]},
    "bybit": {"api_key": "k2", "api_secret": "s2", "passphrase": null, "protected": false},
    "okx": {"api_key": "k3", "api_secret": "s3", "passphrase": "p3"}
  })",
                              protector);
  const KeyStore& store = file.keys;
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(store.at("binance").api_secret, "s");
  EXPECT_EQ(store.at("bybit").passphrase, std::nullopt);
  EXPECT_EQ(store.at("okx").passphrase, "p3");
  // An empty object is a readable file with no entries, which is distinct from the unreadable
  // flag.
  auto none = parse_key_file("{}", protector);
  EXPECT_TRUE(none.keys.empty() && none.unopened.empty() && !none.unreadable);
}

// One entry that cannot be read or opened hides none of the others, and is
// written back exactly as it was stored.
TEST(KeyStoreFormat, AnEntryThatDoesNotOpenIsKeptAsStored) {
  MarkingProtector protector;
  const std::string good = R"("ok": {"api_key": "k", "api_secret": "s"})";
  const std::string sealed_bad = platform::base64_encode("not sealed");
  // Each case breaks one rule: not an object, a missing or non-string api_key, a null secret, or a
  // non-string passphrase or protected flag. Others hold a secret that is not base64, a sealed
  // value the protector refuses in the secret or in the passphrase, or a seal that opens to
  // invalid UTF-8.
  const std::string bad_entries[] = {
      "5",
      R"({"api_secret": "s"})",
      R"({"api_key": 1, "api_secret": "s"})",
      R"({"api_key": "k", "api_secret": null})",
      R"({"api_key": "k", "api_secret": "s", "passphrase": 3})",
      R"({"api_key": "k", "api_secret": "s", "protected": "yes"})",
      R"({"api_key": "k", "api_secret": "%%%", "protected": true})",
      R"({"api_key": "k", "api_secret": ")" + sealed_bad + R"(", "protected": true})",
      R"({"api_key": "k", "api_secret": ")" + platform::base64_encode("sealed:s") + R"(", "passphrase": ")" +
          sealed_bad + R"(", "protected": true})",
      R"({"api_key": "k", "api_secret": ")" + platform::base64_encode("sealed:\xff\xfe") + R"(", "protected": true})",
  };
  for (const auto& bad : bad_entries) {
    // Each bad entry sits under "x" beside a good "ok" entry, so the damage must stay local: the
    // file stays readable and only "x" goes to unopened.
    auto file = parse_key_file("{" + good + R"(, "x": )" + bad + "}", protector);
    EXPECT_FALSE(file.unreadable) << bad;
    ASSERT_EQ(file.keys.count("ok"), 1u) << bad;
    EXPECT_EQ(file.keys.at("ok").api_secret, "s") << bad;
    ASSERT_EQ(file.unopened.count("x"), 1u) << bad;
    auto text = serialize_key_file(file, protector);
    ASSERT_TRUE(text) << text.error();
    // Compared as parsed JSON rather than as text, since the serializer re-indents; the value
    // under "x" must come back member for member as it was read.
    EXPECT_EQ(nlohmann::ordered_json::parse(*text)["x"], nlohmann::ordered_json::parse(bad)) << *text;
  }
}

TEST(KeyStoreFormat, AFileThatIsNoObjectIsUnreadable) {
  MarkingProtector protector;
  // Empty text, non-JSON, a JSON array or string, a truncated object, and a raw \xff byte in a key
  // string all make the whole file unreadable, and no entries are kept from it.
  for (const std::string text : {"", "not json", "[]", "\"text\"", R"({"ok": {"api_key": "k")",
                                 "{\"x\": {\"api_key\": \"\xff\", \"api_secret\": \"s\"}}"}) {
    auto file = parse_key_file(text, protector);
    EXPECT_TRUE(file.unreadable) << text;
    EXPECT_TRUE(file.keys.empty() && file.unopened.empty()) << text;
  }
}

// Each test gets a fresh temp folder that FakeApp uses as its data folder; file_ is where the
// store lives, beside secret.key.
class KeyStoreFiles : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::FakeApp app_{dir_.path()};
  std::filesystem::path file_ = dir_ / "keys.json";
};

TEST_F(KeyStoreFiles, SavesEntriesBesideEachOther) {
  // With no keys.json yet, loading yields an empty store rather than a failure.
  EXPECT_TRUE(load_keys(app_).empty());
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"bk", "bs-secret-value", std::nullopt})), "");
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "bybit", {"yk", "ys-secret-value", "pass-phrase-value"})), "");
  // Saving under an existing name replaces that entry whole and leaves the other one untouched.
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"bk2", "bs2-secret-value", std::nullopt})), "");
  auto store = load_keys(app_);
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store.at("binance").api_key, "bk2");
  EXPECT_EQ(store.at("binance").api_secret, "bs2-secret-value");
  EXPECT_EQ(store.at("bybit").passphrase, "pass-phrase-value");
  // Names are matched exactly, so a different letter case is a different entry.
  EXPECT_EQ(store.count("Binance"), 0u);

  const std::string text = read_store(file_);
  // Neither the plain secrets nor their bare base64 form may appear in the file, so the real
  // protector must change the bytes, not merely encode them.
  for (const char* secret : {"bs-secret-value", "bs2-secret-value", "ys-secret-value", "pass-phrase-value"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(platform::base64_encode(secret)), std::string::npos) << secret;
  }
  // The API key itself is stored in clear.
  EXPECT_NE(text.find("\"api_key\": \"bk2\""), std::string::npos);
  struct stat st {};
  ::stat(file_.c_str(), &st);
  // The file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyStoreFiles, ClearEntriesAreSealedAtTheNextSave) {
  // A hand-written file with clear secrets loads as is. The next save of any entry rewrites the
  // whole file, sealing the existing entry too, and its secrets still read back.
  std::ofstream(file_) << R"({"okx": {"api_key": "ok", "api_secret": "clear-secret", "passphrase": "clear-pass"}})";
  EXPECT_EQ(load_keys(app_).at("okx").api_secret, "clear-secret");
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"bk", "bs", std::nullopt})), "");
  const std::string text = read_store(file_);
  EXPECT_EQ(text.find("clear-secret"), std::string::npos);
  EXPECT_EQ(text.find("clear-pass"), std::string::npos);
  auto store = load_keys(app_);
  EXPECT_EQ(store.at("okx").api_secret, "clear-secret");
  EXPECT_EQ(store.at("okx").passphrase, "clear-pass");
}

// Keys sealed under another key file (another account's, or a secret.key
// lost and made anew) open nothing here, but a save keeps them as they were:
// once the right secret.key is back, they open again.
TEST_F(KeyStoreFiles, EntriesThatDoNotOpenAreKeptUntilTheirKeyFileIsBack) {
  // A second app with its own folder makes its own secret.key, so the entry it seals cannot open
  // under app_'s key.
  test::TempDir other_dir;
  test::FakeApp other(other_dir.path());
  ASSERT_EQ(test::failure_text(save_keys_entry(other, "binance", {"theirs", "their-secret", std::nullopt})), "");
  std::filesystem::copy_file(other_dir / "keys.json", file_);
  // The foreign entry does not open, so it is absent from load_keys rather than raising an error.
  EXPECT_TRUE(load_keys(app_).empty());
  // This save must carry the unopened entry through unchanged, beside the new one.
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "bybit", {"mine", "my-secret", std::nullopt})), "");
  EXPECT_EQ(load_keys(app_).at("bybit").api_secret, "my-secret");
  EXPECT_EQ(load_keys(app_).count("binance"), 0u);
  // The backup of the key file comes back.
  std::filesystem::copy_file(other_dir / "secret.key", dir_ / "secret.key",
                             std::filesystem::copy_options::overwrite_existing);
  // Once the matching secret.key is in place, the carried entry opens to its original secret,
  // which shows the save neither dropped nor re-sealed it.
  auto store = load_keys(app_);
  ASSERT_EQ(store.count("binance"), 1u) << "the intact entry was not kept: " << read_store(file_);
  EXPECT_EQ(store.at("binance").api_secret, "their-secret");
}

// A damaged secret.key is never replaced: saving fails with a text that
// says so, and neither file changes.
TEST_F(KeyStoreFiles, ADamagedKeyFileIsKeptAndTheSaveSaysWhy) {
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"bk", "bs", std::nullopt})), "");
  const std::string keys_before = read_store(file_);
  // Cutting secret.key to a few bytes stands for damage.
  std::ofstream(dir_ / "secret.key", std::ios::trunc) << "short";
  const std::string error = test::failure_text(save_keys_entry(app_, "bybit", {"yk", "ys", std::nullopt}));
  // The error must contain the full path of secret.key followed by the damage wording.
  EXPECT_NE(error.find((dir_ / "secret.key").string() + " повреждён"), std::string::npos) << error;
  EXPECT_EQ(read_store(dir_ / "secret.key"), "short");
  EXPECT_EQ(read_store(file_), keys_before);
}

// A keys.json that is not a JSON object at all is set aside, once per
// damage, under a name of its own before a new one is written.
TEST_F(KeyStoreFiles, AnUnreadableFileIsSetAsideBeforeTheSave) {
  // A truncated object is unreadable, so the save moves it to keys.json.unreadable and writes a
  // new file holding only the saved entry.
  std::ofstream(file_) << "{\"binance\": {\"api_key\": \"k\", \"api_se";
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "bybit", {"yk", "ys", std::nullopt})), "");
  EXPECT_EQ(read_store(dir_ / "keys.json.unreadable"), "{\"binance\": {\"api_key\": \"k\", \"api_se");
  EXPECT_EQ(load_keys(app_).at("bybit").api_key, "yk");
  // A second damage must not overwrite the first copy; it takes the next name, with the suffix .1.
  std::ofstream(file_, std::ios::trunc) << "second damage";
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "okx", {"ok", "os", std::nullopt})), "");
  EXPECT_EQ(read_store(dir_ / "keys.json.unreadable"), "{\"binance\": {\"api_key\": \"k\", \"api_se");
  EXPECT_EQ(read_store(dir_ / "keys.json.unreadable.1"), "second damage");
  // Only the newest entry survives, since each unreadable file is set aside whole.
  EXPECT_EQ(load_keys(app_).size(), 1u);
}

TEST_F(KeyStoreFiles, AFailedSaveLeavesThePreviousFileIntact) {
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"bk", "bs", std::nullopt})), "");
  const std::string before = read_store(file_);
  // Limit the size of any file written now: the new store cannot be written.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // 16 bytes is below the size of any store with an entry, so writing the new file fails partway.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string error = test::failure_text(save_keys_entry(app_, "bybit", {"yk", "ys", std::nullopt}));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_NE(error, "");
  EXPECT_NE(error.find("os error"), std::string::npos) << error;
  // The earlier file must survive byte for byte and still load.
  EXPECT_EQ(read_store(file_), before);
  EXPECT_EQ(load_keys(app_).size(), 1u);
  // No temporary file with ".tmp-" in its name may remain after the failed write.
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(KeyStoreFiles, WithoutADataFolderNothingIsStored) {
  // A FakeApp built with no folder has no data folder: loading is empty, and saving fails with "no
  // home folder".
  test::FakeApp homeless;
  EXPECT_TRUE(load_keys(homeless).empty());
  EXPECT_EQ(test::failure_text(save_keys_entry(homeless, "binance", {"k", "s", std::nullopt})), "no home folder");
}

}  // namespace
}  // namespace pellomar::sync
