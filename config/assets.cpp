/*
 * Finds, decompresses and types the embedded page files, and turns request paths into table keys.
 * A raw path becomes a key in asset_key_from_path. serve_asset tries that key and its fallbacks
 * through load_asset, which finds the entry, inflates its brotli stream and sets a content type
 * from the key's extension.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "config/assets_hash.hpp"

namespace pellomar::config {

// This is a two-level hash: the key's bucket picks a seed, and the seed picks one slot. Any key
// lands on some slot, so the stored key must be compared to turn a miss into null.
const AssetEntry* AssetTable::find(std::string_view key) const {
  if (entry_count == 0 || seed_count == 0) return nullptr;
  std::uint32_t seed = seeds[asset_bucket(key, seed_count)];
  const AssetEntry& e = entries[asset_slot(key, seed, entry_count)];
  return e.key == key ? &e : nullptr;
}

std::optional<std::string> decompress_stream(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    // Each pass fills at most one 64 KiB chunk. The filled part is appended before rc is checked,
    // so the output of the last pass is kept.
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    // This result only means the chunk is full; the loop resumes with next_in and avail_in where
    // the decoder left them.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ends too early
  }
}

std::optional<Asset> load_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.find(key);
  if (!entry) return std::nullopt;
  auto bytes = decompress_stream(entry->stream);
  if (!bytes) return std::nullopt;
  // The type follows the key that matched, so a fallback to "/index.html" is served as HTML.
  return Asset{std::string(key), std::move(*bytes), std::string(content_type_for(key))};
}

std::optional<Asset> serve_asset(const AssetTable& table, std::string_view key) {
  std::string k(key);
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  if (auto a = load_asset(table, k)) return a;
  if (auto a = load_asset(table, k + ".html")) return a;
  // "/dir/" asks for "/dir/index.html", not "/dir//index.html".
  if (auto a = load_asset(table, (!k.empty() && k.back() == '/') ? k + "index.html" : k + "/index.html")) return a;
  return load_asset(table, "/index.html");
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
      {".webp", "image/webp"},               {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},                 {".ogg", "audio/ogg"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  };
  // Only the last path segment is searched for a dot, so "/v1.2/file" has no extension and gets
  // octet-stream.
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    // The extension, dot included, is lowered for ASCII letters only, so ".PNG" matches ".png".
    for (char c : name.substr(dot)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& k : kinds)
      if (k.ext == ext) return k.type;
  }
  return "application/octet-stream";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> asset_key_from_path(std::string_view raw_path, std::string& error) {
  // The query and fragment are cut before any check, so "?x" alone gives an empty path and maps to
  // "/".
  auto end = raw_path.find_first_of("?#");
  std::string_view path = raw_path.substr(0, end);
  if (path.empty()) return std::string("/");
  if (path.front() != '/') {
    error = "asset path must begin with /";
    return std::nullopt;
  }
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) {
      error = "asset path holds a control character";
      return std::nullopt;
    }
    if (c != '%') {
      key += static_cast<char>(c);
      continue;
    }
    // Each hex digit's position is bounds-checked first, so a trailing "%" or "%4" counts as
    // malformed and nothing is read past the end.
    int hi = i + 1 < path.size() ? hex_value(path[i + 1]) : -1;
    int lo = i + 2 < path.size() ? hex_value(path[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      error = "asset path holds a malformed percent escape";
      return std::nullopt;
    }
    // For "%20", hi is 2 and lo is 0, giving 32. Decoding is done once, so "%252F" yields "%2F"
    // and not "/".
    char decoded = static_cast<char>(hi * 16 + lo);
    if (static_cast<unsigned char>(decoded) < 0x20 || decoded == 0x7f) {
      error = "asset path holds an encoded control character";
      return std::nullopt;
    }
    key += decoded;
    i += 2;
  }
  return key;
}

}  // namespace pellomar::config
