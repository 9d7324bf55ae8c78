#pragma once
// The page's files, embedded at build time: one brotli stream per file under
// its "/"-rooted key, a perfect-hash map from key to stream, and the SHA-256
// hash of every script. Decompressed per request; nothing is cached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellomar::config {

struct AssetEntry {
  std::string_view key;     // "/chart/chart-engine.js"
  std::string_view stream;  // one complete brotli stream of the file's bytes
};

// Generated at build time (see embed_assets.cpp). `entries` is indexed by
// slot; `seeds` holds one displacement seed per bucket.
struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::uint32_t entry_count = 0;
  const std::uint32_t* seeds = nullptr;
  std::uint32_t seed_count = 0;
  // "'sha256-<base64>'" of every .js file, in listing order.
  const std::string_view* script_hashes = nullptr;
  std::uint32_t script_hash_count = 0;

  // The entry of exactly that key (byte for byte, letter case included).
  const AssetEntry* find(std::string_view key) const;
};

// The table of the page folder, compiled into the program.
const AssetTable& page_assets();

// A file as the page receives it.
struct Asset {
  std::string key;  // the key that was found (after the fallbacks)
  std::string bytes;
  std::string content_type;
};

// Decompresses one whole stream; empty when it is not a complete, valid stream.
std::optional<std::string> decompress_stream(std::string_view stream);

// The entry of exactly `key`, decompressed; empty when the key is absent or
// its stream does not decompress.
std::optional<Asset> load_asset(const AssetTable& table, std::string_view key);

// What the shell answers for a request of `key`: the key itself, then key +
// ".html", key + "/index.html", and finally "/index.html". Empty only when
// not even "/index.html" can be served.
std::optional<Asset> serve_asset(const AssetTable& table, std::string_view key);

// Content type by the file's kind (its extension).
std::string_view content_type_for(std::string_view key);

// The table key of a request path as it appears in the URL ("/a%20b.js",
// maybe followed by "?query" or "#fragment"). Empty, with the reason in
// `error`, for a path that is not a valid "/"-rooted, percent-encoded path.
std::optional<std::string> asset_key_from_path(std::string_view raw_path, std::string& error);

}  // namespace pellomar::config
