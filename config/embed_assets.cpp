// Build-time generator of embedded sources.
//
//   pellomar_embed assets DIR OUT.cpp FUNCTION
//     every file under DIR as one brotli stream (22-bit window) under its
//     "/"-rooted key, a perfect-hash map over the keys and the SHA-256 hash of
//     every script, as `const AssetTable& pellomar::config::FUNCTION()`.
//   pellomar_embed text FILE OUT.cpp NAMESPACE NAME
//     the file's bytes as `extern const std::string_view NAMESPACE::NAME`.
//
// OUT.cpp is rewritten only when its content changes, so an unchanged page
// does not recompile anything. Bytes become string literals (not one
// initializer per byte) to keep the compile of large tables cheap.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "config/assets_hash.hpp"

namespace fs = std::filesystem;
using pellomar::config::asset_bucket;
using pellomar::config::asset_slot;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    try {
      if (read_file(p) == text) return;
    } catch (...) {
    }
  }
  fs::create_directories(p.parent_path(), ec);
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

// A C++ string literal of arbitrary bytes, split into lines. Octal escapes
// are always three digits, so a following digit is never taken into one.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 160) {
      out += "\"\n\"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      line += 4;
    }
  }
  return out + "\"";
}

std::string view_of(std::string_view bytes) {
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// "'sha256-<base64>'" over the bytes with every CR LF pair made LF.
std::string script_hash(const std::string& data) {
  std::string lf;
  lf.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    lf += data[i];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(lf.data(), lf.size(), digest, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

struct File {
  std::string key;
  std::string stream;
};

// Hash and displace: keys go to buckets by seed 0; the largest buckets pick
// first a seed that sends all their keys to free slots. One slot per key.
std::vector<std::uint32_t> build_seeds(const std::vector<File>& files, std::vector<int>& slot_of) {
  const auto n = static_cast<std::uint32_t>(files.size());
  for (std::uint32_t buckets = std::max(1u, n / 2 + 1);; buckets *= 2) {
    std::vector<std::vector<int>> members(buckets);
    for (int i = 0; i < static_cast<int>(n); ++i) members[asset_bucket(files[i].key, buckets)].push_back(i);
    std::vector<std::uint32_t> order(buckets);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return members[a].size() > members[b].size(); });
    std::vector<bool> taken(n, false);
    std::vector<std::uint32_t> seeds(buckets, 0);
    slot_of.assign(n, -1);
    bool ok = true;
    for (auto b : order) {
      if (members[b].empty()) break;
      bool placed = false;
      for (std::uint32_t seed = 1; seed < 200000 && !placed; ++seed) {
        std::vector<std::uint32_t> slots;
        for (int i : members[b]) {
          auto s = asset_slot(files[i].key, seed, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
          slots.push_back(s);
        }
        if (slots.size() != members[b].size()) continue;
        for (std::size_t j = 0; j < slots.size(); ++j) {
          taken[slots[j]] = true;
          slot_of[members[b][j]] = static_cast<int>(slots[j]);
        }
        seeds[b] = seed;
        placed = true;
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return seeds;
  }
}

std::string generate_assets(const fs::path& dir, const std::string& function) {
  if (!fs::is_directory(dir)) throw std::runtime_error("not a folder: " + dir.string());
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());

  std::vector<File> files;
  std::vector<std::string> hashes;
  for (const auto& p : paths) {
    std::string key = "/" + fs::relative(p, dir).generic_string();
    files.push_back({key, {}});
  }
  // Listing order is the keys' byte order, so every build lists alike.
  std::vector<std::size_t> idx(files.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::sort(idx.begin(), idx.end(), [&](auto a, auto b) { return files[a].key < files[b].key; });
  std::vector<File> sorted;
  for (auto i : idx) {
    std::string data = read_file(paths[i]);
    const std::string& key = files[i].key;
    if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".js") == 0) hashes.push_back(script_hash(data));
    sorted.push_back({key, brotli(data)});
  }
  files = std::move(sorted);

  std::vector<int> slot_of;
  std::vector<std::uint32_t> seeds = files.empty() ? std::vector<std::uint32_t>{0} : build_seeds(files, slot_of);
  std::vector<int> at_slot(files.size(), -1);
  for (std::size_t i = 0; i < files.size(); ++i) at_slot[slot_of[i]] = static_cast<int>(i);

  std::ostringstream out;
  out << "// Generated by pellomar_embed from " << dir.generic_string() << "; do not edit.\n"
      << "#include \"config/assets.hpp\"\n\nnamespace {\n\nusing pellomar::config::AssetEntry;\n\n";
  if (files.empty()) {
    out << "const AssetEntry kEntries[1] = {};\n";
  } else {
    out << "const AssetEntry kEntries[] = {\n";
    for (int i : at_slot) out << "{" << view_of(files[i].key) << ",\n" << view_of(files[i].stream) << "},\n";
    out << "};\n";
  }
  out << "const std::uint32_t kSeeds[] = {";
  for (auto s : seeds) out << s << "u,";
  out << "};\n";
  out << "const std::string_view kScriptHashes[] = {";
  for (const auto& h : hashes) out << view_of(h) << ",";
  if (hashes.empty()) out << "{}";
  out << "};\n\n}  // namespace\n\nnamespace pellomar::config {\n\nconst AssetTable& " << function << "() {\n"
      << "  static const AssetTable table{kEntries, " << files.size() << "u, kSeeds, " << seeds.size()
      << "u, kScriptHashes, " << hashes.size() << "u};\n  return table;\n}\n\n}  // namespace pellomar::config\n";
  return out.str();
}

std::string generate_text(const fs::path& file, const std::string& ns, const std::string& name) {
  std::ostringstream out;
  out << "// Generated by pellomar_embed from " << file.filename().generic_string() << "; do not edit.\n"
      << "#include <string_view>\n\nnamespace " << ns << " {\n\nextern const std::string_view " << name << ";\n"
      << "const std::string_view " << name << " = " << view_of(read_file(file)) << ";\n\n}  // namespace " << ns
      << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 4 && a[0] == "assets") {
      write_if_changed(a[2], generate_assets(a[1], a[3]));
      return 0;
    }
    if (a.size() == 5 && a[0] == "text") {
      write_if_changed(a[2], generate_text(a[1], a[3], a[4]));
      return 0;
    }
    std::cerr << "usage: pellomar_embed assets DIR OUT.cpp FUNCTION | text FILE OUT.cpp NAMESPACE NAME\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "pellomar_embed: " << e.what() << "\n";
    return 1;
  }
}
