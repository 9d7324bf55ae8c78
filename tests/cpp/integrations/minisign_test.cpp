#include <gtest/gtest.h>

#include "cpp/integrations/integration_fixture.hpp"
#include "integrations/minisign.hpp"

namespace pellomar::test {
namespace {
using integrations::parse_minisign_key;
using integrations::parse_minisign_signature;
using integrations::verify_with_encoded_files;

// Replaces line `n` (0-based) of a file's text.
std::string with_line(const std::string& text, int n, const std::string& line) {
  // Splits on '\n' and keeps no terminators; a last piece with no newline is kept too, and the
  // rejoined text ends every line with '\n'. lines.at throws if `n` is past the last line.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  lines.at(static_cast<std::size_t>(n)) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, AcceptsBothAlgorithms) {
  MinisignPair pair;
  // The literal is split after "\x7f" so that the hex escape does not swallow the following 'E' as
  // another hex digit.
  const std::string data = "\x7f" "ELF" + std::string(2000, 'x');
  for (bool prehashed : {true, false}) {
    auto verified = verify_with_encoded_files(pair.public_key_setting(), pair.signature_setting(data, prehashed), data);
    EXPECT_TRUE(verified) << prehashed << ": " << verified.error();
    auto sig = parse_minisign_signature(pair.signature_file(data, prehashed));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, prehashed);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:pellomar\tversion:9.9.9");
  }
  // CRLF line ends, as a file edited elsewhere may have.
  std::string crlf;
  for (char c : pair.signature_file(data)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto verified = verify_with_encoded_files(pair.public_key_setting(), platform::base64_encode(crlf), data);
  EXPECT_TRUE(verified) << verified.error();
}

TEST(Minisign, RefusesWhatDoesNotHold) {
  MinisignPair pair, other;
  const std::string data(1500, 'a');
  const std::string sig = pair.signature_file(data);
  // Changing the trusted comment leaves the file signature intact but breaks the global signature,
  // which signs the signature bytes followed by the comment.
  std::string changed_comment = with_line(sig, 2, "trusted comment: timestamp:1800000000");
  struct Case {
    const char* name;
    std::string key, signature, data;
  } cases[] = {
      {"empty signature", pair.public_key_setting(), "", data},
      {"signature not Base64", pair.public_key_setting(), "%%%", data},
      {"signature file garbage", pair.public_key_setting(), platform::base64_encode("hello\n"), data},
      {"another key", other.public_key_setting(), platform::base64_encode(sig), data},
      {"same id, other key", platform::base64_encode(with_line(other.public_key_file(), 1,
          platform::base64_encode("Ed" + MinisignPair::bytes(pair.key_id.data(), 8) +
                                  MinisignPair::bytes(other.pk.data(), 32)))), platform::base64_encode(sig), data},
      {"changed file", pair.public_key_setting(), platform::base64_encode(sig), data + "b"},
      {"changed trusted comment", pair.public_key_setting(), platform::base64_encode(changed_comment), data},
      {"unknown algorithm", pair.public_key_setting(),
       platform::base64_encode(with_line(sig, 1, platform::base64_encode("EX" + std::string(72, 'a')))), data},
      {"short signature", pair.public_key_setting(),
       platform::base64_encode(with_line(sig, 1, platform::base64_encode("ED" + std::string(40, 'a')))), data},
      {"bad global signature", pair.public_key_setting(), platform::base64_encode(with_line(sig, 3, "AAAA")), data},
      {"empty key", "", platform::base64_encode(sig), data},
      {"key not Base64", "not base64!", platform::base64_encode(sig), data},
      {"key of another algorithm", platform::base64_encode(with_line(pair.public_key_file(), 1,
          platform::base64_encode("Ex" + std::string(40, 'k')))), platform::base64_encode(sig), data},
      {"key without comment", platform::base64_encode(with_line(pair.public_key_file(), 0, "comment: x")),
       platform::base64_encode(sig), data},
  };
  for (const auto& c : cases) {
    // Each case must fail with a non-empty reason; error() is read only when verification failed.
    auto verified = verify_with_encoded_files(c.key, c.signature, c.data);
    EXPECT_FALSE(verified) << c.name;
    if (!verified) {
      EXPECT_FALSE(verified.error().empty()) << c.name;
    }
  }
}

TEST(Minisign, KeyFileShape) {
  MinisignPair pair;
  auto key = parse_minisign_key(pair.public_key_file());
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(std::equal(pair.key_id.begin(), pair.key_id.end(), key->key_id.begin()));
  // A line after the key makes the file invalid, and so does a comment line with no key under it.
  EXPECT_FALSE(parse_minisign_key(pair.public_key_file() + "extra line\n"));
  EXPECT_FALSE(parse_minisign_key("untrusted comment: x\n"));
}

}  // namespace
}  // namespace pellomar::test
