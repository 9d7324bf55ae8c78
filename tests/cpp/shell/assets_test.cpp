// The embedded asset table: a fixture folder embedded by the build's own
// generator, and the page folder itself.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "config/assets.hpp"

namespace pellomar::config {
// The table that the build's generator made from the fixture folder. It is declared here and
// resolved when the test is linked.
const AssetTable& fixture_assets();
}

namespace pellomar::config {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* dir = std::getenv("PELLOMAR_SOURCE_DIR");
  // The environment variable, when set, takes precedence over the source folder fixed at compile
  // time.
  return dir ? fs::path(dir) : fs::path(PELLOMAR_TEST_SOURCE_DIR);
}

std::string read(const fs::path& p) {
  // Binary mode keeps CR LF pairs as they are, so the comparisons see the file's real bytes.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), dir).generic_string()] = read(e.path());
  return out;
}

std::string sha256_b64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  // A SHA-256 digest is 32 bytes, which is 44 characters in base64, well within the 64-byte
  // buffer.
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), n);
}

const fs::path kFixture = source_dir() / "tests/fixtures/assets";

TEST(AssetTable, ServesEveryFixtureFileByteForByteWithItsKind) {
  const auto& table = fixture_assets();
  auto files = files_under(kFixture);
  ASSERT_EQ(table.entry_count, files.size());
  const std::map<std::string, std::string> kinds = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/icons/noise.png", "image/png"},
      {"/sound/beep.mp3", "audio/mpeg"},
      {"/components/Diary/ChartEngine.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto asset = load_asset(table, key);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, bytes);
    EXPECT_EQ(asset->key, key);
    if (kinds.count(key)) { EXPECT_EQ(asset->content_type, kinds.at(key)); }
  }
  // The CR LF script keeps its line ends when served.
  EXPECT_NE(load_asset(table, "/app.js")->bytes.find("\r\n"), std::string::npos);
}

TEST(AssetTable, StoresEveryFileAsOneBrotliStreamWithA22BitWindow) {
  const auto& table = fixture_assets();
  for (std::uint32_t i = 0; i < table.entry_count; ++i) {
    const auto& e = table.entries[i];
    SCOPED_TRACE(std::string(e.key));
    ASSERT_FALSE(e.stream.empty());
    // WBITS in the stream header: bit 0 set, then 3 bits n with 17 + n = 22.
    auto first = static_cast<unsigned char>(e.stream[0]);
    EXPECT_EQ(first & 1, 1);
    // For example, a first byte whose low bit is 1 and whose next three bits hold 5 gives 17 + 5 =
    // 22.
    EXPECT_EQ(17 + ((first >> 1) & 7), 22);
  }
  // Random pixels do not compress: the stream is larger than the file, and
  // still stored compressed.
  const auto* png = table.find("/icons/noise.png");
  ASSERT_TRUE(png);
  EXPECT_GT(png->stream.size(), read(kFixture / "icons/noise.png").size());
}

TEST(AssetTable, KeysAreExactIncludingLetterCase) {
  const auto& table = fixture_assets();
  EXPECT_TRUE(table.find("/components/Diary/ChartEngine.js"));
  // Lookup is exact: letter case, the leading slash, a trailing space, a missing final letter, the
  // empty key, "/" and a bare directory must all miss.
  for (const char* miss : {"/components/diary/ChartEngine.js", "/components/Diary/chartengine.js",
                           "components/Diary/ChartEngine.js", "/app.js ", "/app.j", "", "/", "/sound"})
    EXPECT_FALSE(table.find(miss)) << miss;
}

TEST(AssetTable, RecordsTheScriptHashesOverLfLineEndsInListingOrder) {
  const auto& table = fixture_assets();
  ASSERT_EQ(table.script_hash_count, 2u);
  std::string lf = read(kFixture / "app.js");
  // Each pass removes only the CR of the first remaining CR LF pair and searches again from the
  // start, so the hash covers the text with LF line ends.
  for (std::size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  EXPECT_EQ(table.script_hashes[0], "'sha256-" + sha256_b64(lf) + "'");
  EXPECT_NE(table.script_hashes[0], "'sha256-" + sha256_b64(read(kFixture / "app.js")) + "'");
  // A lone CR is not a CR LF pair and stays in the hashed text.
  EXPECT_EQ(table.script_hashes[1],
            "'sha256-" + sha256_b64(read(kFixture / "components/Diary/ChartEngine.js")) + "'");
}

TEST(AssetTable, FallsBackInTheGivenOrder) {
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/app.js", "/app.js"},           {"/about", "/about.html"},       {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},   {"/missing.js", "/index.html"},  {"/", "/index.html"},
      {"/APP.JS", "/index.html"},       {"/about.html", "/about.html"},
  };
  for (const auto& c : cases) {
    auto asset = serve_asset(fixture_assets(), c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->key, c.served) << c.request;
    EXPECT_EQ(asset->content_type, content_type_for(c.served)) << c.request;
  }
}

// WebKit and Chromium run a module script only when it is served as
// JavaScript; the window's scheme and the loopback test host both answer
// with this kind.
TEST(AssetKind, ScriptsAndModulesAreJavaScriptWhateverTheLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/services/state.mjs", "text/javascript; charset=utf-8"},
      {"/base/OLD.JS", "text/javascript; charset=utf-8"},
      {"/base/Module.MJS", "text/javascript; charset=utf-8"},
      {"/app.js.map", "application/octet-stream"},
      {"/js", "application/octet-stream"},
      {"/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetTable, ACorruptStreamCountsAsNotFound) {
  const auto& base = fixture_assets();
  const auto* app = base.find("/app.js");
  ASSERT_TRUE(app);
  // Copied because the entries of the generated table stay unchanged; each corrupt case works on a
  // copy of them.
  const std::string good(app->stream);
  const std::string corrupt[] = {
      good.substr(0, good.size() / 2),  // truncated
      good + "x",                       // bytes after the end of the stream
      std::string(good.size(), '\xff'), // not a stream at all
      std::string(),                    // empty
  };
  for (const auto& stream : corrupt) {
    // The vector holds the entries of the copied table, so it must outlive every use of table
    // within this iteration.
    std::vector<AssetEntry> entries(base.entries, base.entries + base.entry_count);
    for (auto& e : entries)
      if (e.key == "/app.js") e.stream = stream;
    AssetTable table = base;
    table.entries = entries.data();
    // Loading a corrupt entry gives nothing, while serving it falls back to the index like a
    // missing file.
    EXPECT_FALSE(load_asset(table, "/app.js"));
    auto served = serve_asset(table, "/app.js");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
  }
  EXPECT_FALSE(decompress_stream(std::string_view("\x0b\x01\x80", 3)));  // ends early
}

TEST(AssetTable, NothingToServeWithoutAnIndex) {
  // A default AssetTable has no entries, so even the index fallback finds nothing to serve.
  AssetTable empty;
  EXPECT_FALSE(empty.find("/index.html"));
  EXPECT_FALSE(serve_asset(empty, "/index.html"));
}

TEST(PageAssets, EveryFileOfThePageFolderIsInTheProgram) {
  const auto& table = *build_app_config().assets;
  // The table built into the program must match the page folder src file for file and byte for
  // byte.
  auto files = files_under(source_dir() / "src");
  EXPECT_EQ(table.entry_count, files.size());
  std::size_t scripts = 0;
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto asset = load_asset(table, key);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, bytes);
    // The suffix test is case-sensitive and counts only ".js", so each file with that exact ending
    // is expected to add one script hash.
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") ++scripts;
  }
  EXPECT_EQ(table.script_hash_count, scripts);
  EXPECT_TRUE(table.find("/index.html"));
}

TEST(AssetPath, ParsesRequestPathsIntoKeys) {
  struct Case {
    const char* raw;
    const char* key;  // nullptr: refused
  };
  // Query and fragment are dropped and percent escapes decoded, and an empty path becomes "/".
  // Refused inputs: a path without a leading slash, a broken or cut escape, an escaped NUL, and
  // raw or escaped line breaks. Each refusal must leave an error text.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/core/state.js?v=2", "/core/state.js"},
      {"/core/state.js#top", "/core/state.js"},
      {"/a%20b.js", "/a b.js"},
      {"/%D0%B0.png", "/\xD0\xB0.png"},
      {"/A%2fb", "/A/b"},
      {"", "/"},
      {"/", "/"},
      {"/../index.html", "/../index.html"},  // keys are compared, never resolved as files
      {"index.html", nullptr},
      {"/%zz", nullptr},
      {"/%4", nullptr},
      {"/%", nullptr},
      {"/%00.js", nullptr},
      {"/a\nb", nullptr},
      {"/%0d%0a", nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    auto key = asset_key_from_path(c.raw, error);
    if (c.key) {
      ASSERT_TRUE(key) << c.raw << ": " << error;
      EXPECT_EQ(*key, c.key) << c.raw;
    } else {
      EXPECT_FALSE(key) << c.raw;
      EXPECT_FALSE(error.empty()) << c.raw;
    }
  }
}

TEST(AppConfig, CarriesTheWindowIconAsRgba) {
  auto config = build_app_config();
  ASSERT_TRUE(config.icon);
  // 4096 bytes are a 32 × 32 image at four bytes per pixel.
  EXPECT_EQ(config.icon->size(), 4096u);
  // Transparent corners, opaque centre.
  EXPECT_EQ((*config.icon)[3], 0);
  // Index 3 is the alpha of the top-left pixel. (16 * 32 + 16) * 4 + 3 = 2115 is the alpha of the
  // pixel at row 16, column 16.
  EXPECT_EQ((*config.icon)[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace pellomar::config
