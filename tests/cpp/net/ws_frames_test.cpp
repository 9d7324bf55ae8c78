/*
 * Exercises the WebSocket frame and handshake code without sockets. WsFrameReader is given raw
 * server bytes through prepare and commit and is polled with next(), which yields events until it
 * asks for more bytes (NeedMore) or reports an Error that stays. The helper frame builds server
 * frames, including non-shortest length forms, and read_all feeds them in chunks of any size while
 * collecting events as Seen values. Further tests cover building masked client frames and close
 * payloads, valid_utf8, and the accept key and checks of the server's upgrade answer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "net/detail/ws_frames.hpp"
#include "net/detail/ws_handshake.hpp"

namespace pellomar::net::detail {
namespace {
using Kind = WsEvent::Kind;

// A server frame (never masked) as raw bytes.
std::string frame(std::uint8_t first, std::string_view payload, int length_bytes = 0) {
  // The first byte is passed through unchanged: FIN, RSV bits and opcode, such as 0x81 for a final
  // text frame.
  std::string out(1, static_cast<char>(first));
  const std::uint64_t n = payload.size();
  // A length_bytes of 0 picks the shortest form: one byte below 126, two bytes after the marker
  // 126 up to 65535, otherwise eight bytes after 127. For example, 200 bytes give 0x7E 0x00 0xC8.
  // Forcing a longer form builds the frames the reader must refuse.
  if (length_bytes == 0) length_bytes = n < 126 ? 1 : n <= 0xFFFF ? 2 : 8;
  if (length_bytes == 1) {
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(length_bytes == 2 ? 126 : 127);
    // Writes the length big-endian, most significant byte first.
    for (int i = length_bytes - 1; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  return out + std::string(payload);
}

std::string close_frame(std::uint16_t code, std::string_view reason) {
  // A close payload is the status code big-endian followed by the reason, so 1000 gives 0x03 0xE8;
  // 0x88 is a final close frame.
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return frame(0x88, p + std::string(reason));
}

struct Seen {
  Kind kind;
  std::string data;
  // code stays 0 for every event except Close, so the defaulted == can compare whole cases.
  std::uint16_t code = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  // Data is cut to 40 characters so that a failing 70 000-byte case still prints a readable line.
  return os << static_cast<int>(s.kind) << ":" << s.data.substr(0, 40) << ":" << s.code;
}

// Feeds `bytes` in pieces of `chunk` (0: all at once) and collects the events
// up to the first error.
std::vector<Seen> read_all(std::string_view bytes, std::size_t chunk = 0, std::size_t max = 1 << 20) {
  // The loop polls next() first and feeds bytes only when asked. When the input is used up and the
  // reader still wants more, the events so far are returned, so a half frame at the end is simply
  // left unread.
  WsFrameReader reader(max);
  std::vector<Seen> out;
  std::size_t at = 0;
  for (;;) {
    WsEvent ev = reader.next();
    if (ev.kind == Kind::NeedMore) {
      if (at == bytes.size()) return out;
      // chunk 0 hands over the rest in one piece. Otherwise each piece is at most chunk bytes, so
      // 10 bytes with chunk 3 arrive as 3, 3, 3 and 1.
      const std::size_t n = chunk == 0 ? bytes.size() - at : std::min(chunk, bytes.size() - at);
      std::memcpy(reader.prepare(n), bytes.data() + at, n);
      reader.commit(n);
      at += n;
      continue;
    }
    out.push_back({ev.kind, ev.data, ev.code});
    if (ev.kind == Kind::Error) {
      // A second call after an error must give the same error, not resume parsing.
      EXPECT_EQ(reader.next().kind, Kind::Error) << "an error must stick";
      return out;
    }
  }
}

TEST(WsFrames, ReadsServerFramesInAnyPieces) {
  const std::string long_text(200, 'a'), longer(70000, 'b');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> want;
  } cases[] = {
      {"text and binary", frame(0x81, "hello") + frame(0x82, std::string("\0\xff", 2)),
       {{Kind::Text, "hello"}, {Kind::Binary, std::string("\0\xff", 2)}}},
      {"16- and 64-bit lengths", frame(0x81, long_text) + frame(0x82, longer),
       {{Kind::Text, long_text}, {Kind::Binary, longer}}},
      {"empty message", frame(0x81, ""), {{Kind::Text, ""}}},
      {"fragments with a ping between",
       frame(0x01, "Пр") + frame(0x89, "p") + frame(0x00, "ив") + frame(0x80, "ет"),
       {{Kind::Ping, "p"}, {Kind::Text, "Привет"}}},
      // A character split across fragments is only checked whole.
      {"split character", frame(0x01, "\xD0") + frame(0x80, "\x9F"), {{Kind::Text, "П"}}},
      {"pong", frame(0x8A, "x"), {{Kind::Pong, "x"}}},
      {"close with a reason", close_frame(1000, "done"), {{Kind::Close, "done", 1000}}},
      {"close without a code", frame(0x88, ""), {{Kind::Close, "", 1005}}},
      {"application close code", close_frame(4001, ""), {{Kind::Close, "", 4001}}},
  };
  for (const auto& c : cases)
    for (std::size_t chunk : {0, 1, 3, 7}) EXPECT_EQ(read_all(c.bytes, chunk), c.want) << c.name << " chunk " << chunk;
}

TEST(WsFrames, RefusesWhatAServerMustNotSend) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {frame(0xC1, "x"), "reserved bits set in a frame"},
      {std::string("\x81\x81\x01\x02\x03\x04x", 7), "masked frame from the server"},
      {frame(0x81, "short", 2), "frame length not in its shortest form"},
      {frame(0x81, std::string(300, 'x'), 8), "frame length not in its shortest form"},
      {std::string("\x81\x7f\x80\0\0\0\0\0\0\0", 10), "frame length out of range"},
      {frame(0x83, "x"), "unknown data opcode"},
      {frame(0x8B, "x"), "unknown control opcode"},
      {frame(0x09, "x"), "fragmented control frame"},
      {frame(0x89, std::string(126, 'p')), "control frame longer than 125 bytes"},
      {frame(0x80, "x"), "continuation frame outside a message"},
      {frame(0x01, "a") + frame(0x81, "b"), "new message inside a fragmented one"},
      {frame(0x81, std::string(17, 'x')), "message of 17 bytes larger than the limit of 16 bytes"},
      {frame(0x01, std::string(10, 'x')) + frame(0x80, std::string(10, 'x')), "message of 20 bytes larger than the limit of 16 bytes"},
      {frame(0x88, "\x03"), "close frame with a one-byte payload"},
      {close_frame(1005, ""), "close frame with an invalid status code"},
      {close_frame(999, ""), "close frame with an invalid status code"},
      {close_frame(2000, ""), "close frame with an invalid status code"},
      {close_frame(1000, "\xff"), "close reason is not UTF-8"},
      {frame(0x81, "\xC0\x80"), "text message is not UTF-8"},
      {frame(0x01, "\xE2\x82") + frame(0x80, "x"), "text message is not UTF-8"},
  };
  // Only the last event is compared, because any event before the failure is allowed.
  for (const auto& c : cases) {
    const auto seen = read_all(c.bytes, 0, 16);
    ASSERT_FALSE(seen.empty()) << c.error;
    EXPECT_EQ(seen.back(), (Seen{Kind::Error, c.error})) << c.error;
  }
  // A valid message before the bad frame is still delivered.
  EXPECT_EQ(read_all(frame(0x81, "ok") + frame(0xC1, "x")),
            (std::vector<Seen>{{Kind::Text, "ok"}, {Kind::Error, "reserved bits set in a frame"}}));
}

TEST(WsFrames, MangledStreamsEndInEventsOrAnErrorNeverMore) {
  std::string valid;
  for (int i = 0; i < 6; ++i) valid += frame(0x81, "{\"k\":" + std::to_string(i) + "}");
  valid += frame(0x01, "ab") + frame(0x89, "p") + frame(0x80, "cd") + frame(0x82, std::string(300, 'z')) +
           close_frame(1000, "bye");
  // A fixed seed makes all 3000 mangled inputs the same on every run. Each input gets one to four
  // random overwrites, deletions of up to eight bytes, or insertions.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.erase(at, 1 + rng() % 8); break;
        default: bytes.insert(at, 1, static_cast<char>(rng())); break;
      }
      // An empty string would make rng() % bytes.size() divide by zero on the next edit.
      if (bytes.empty()) bytes = "x";
    }
    // Random chunk sizes from 1 to 64 and a 4096-byte limit. Whatever the damage, text events must
    // be valid UTF-8, no event may exceed the limit, and the events together may hold no more
    // bytes than the input.
    const auto seen = read_all(bytes, 1 + rng() % 64, 4096);
    std::size_t total = 0;
    for (const auto& s : seen) {
      if (s.kind == Kind::Error) continue;
      total += s.data.size();
      if (s.kind == Kind::Text) { EXPECT_TRUE(valid_utf8(s.data)); }
      EXPECT_LE(s.data.size(), 4096u);
    }
    EXPECT_LE(total, bytes.size()) << "events hold no more than the bytes";
  }
}

TEST(WsFrames, Utf8) {
  for (std::string ok : {"", "plain ascii longer than eight", "Привет", "価格", "😀", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"})
    EXPECT_TRUE(valid_utf8(ok)) << ok;
  // The bad inputs include a stray continuation byte, overlong and out-of-range sequences, a
  // sequence cut off at the end after an ASCII run, and a lead byte followed by a non-continuation
  // byte.
  for (std::string bad : {"\x80", "\xC1\xBF", "\xE0\x9F\x80", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "abcdefgh\xE2\x82", "\xE2\x28\xA1"})
    EXPECT_FALSE(valid_utf8(bad)) << testing::PrintToString(bad);
}

TEST(WsFrames, ClientFramesAreMaskedWithTheShortestLength) {
  // A fixed mask makes the frame bytes predictable. The sizes sit on each side of the 125/126 and
  // 65535/65536 boundaries, where the header grows from 2 to 4 to 10 bytes before the four mask
  // bytes.
  const std::array<unsigned char, 4> mask{0x12, 0x34, 0x56, 0x78};
  for (std::size_t n : {0, 1, 125, 126, 65535, 65536}) {
    std::string payload(n, 'q');
    // A payload of i*7 changes from byte to byte, so a mask applied at the wrong offset cannot go
    // unnoticed.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7);
    const std::string f = ws_client_frame(WsOpcode::Text, payload, mask);
    const std::size_t header = n < 126 ? 2 : n <= 0xFFFF ? 4 : 10;
    ASSERT_EQ(f.size(), header + 4 + n) << n;
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x81);
    EXPECT_EQ(static_cast<unsigned char>(f[1]) & 0x80, 0x80) << "mask bit";
    EXPECT_EQ(static_cast<unsigned char>(f[1]) & 0x7F, n < 126 ? n : n <= 0xFFFF ? 126 : 127);
    EXPECT_EQ(f.substr(header, 4), std::string("\x12\x34\x56\x78"));
    std::string unmasked = f.substr(header + 4);
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ mask[i % 4]);
    EXPECT_EQ(unmasked, payload) << n;
  }
  EXPECT_EQ(ws_close_payload(1000, "bye"), std::string("\x03\xE8" "bye", 5));
  // A long reason is cut to fit a control frame, on a character boundary.
  std::string reason;
  // Each "й" is two bytes, so the reason is 200 bytes. The payload must be cut to at most 125
  // bytes including the two-byte code, and the cut must not split a character.
  for (int i = 0; i < 100; ++i) reason += "й";
  const std::string cut = ws_close_payload(1000, reason);
  EXPECT_LE(cut.size(), 125u);
  EXPECT_TRUE(valid_utf8(cut.substr(2)));
}

TEST(WsHandshake, AcceptKeyAndTheAnswersChecks) {
  // The worked example of the protocol's definition.
  EXPECT_EQ(ws_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // A fresh key is 24 characters, the base64 length of 16 bytes, and two calls must give different
  // keys.
  const std::string key = ws_request_key();
  EXPECT_EQ(key.size(), 24u);
  EXPECT_NE(key, ws_request_key());
  const std::string accept = ws_accept_for(key);
  struct Case {
    unsigned status;
    std::string upgrade, connection, accept, error, extensions = "";
  } cases[] = {
      {101, "websocket", "Upgrade", accept, ""},
      {101, "WebSocket", "keep-alive, upgrade", " " + accept, ""},
      {200, "websocket", "Upgrade", accept, "the server declined the upgrade (HTTP 200)"},
      {404, "", "", "", "the server declined the upgrade (HTTP 404)"},
      {101, "h2c", "Upgrade", accept, "the server's answer does not upgrade to websocket"},
      {101, "websocket", "close", accept, "the server's answer does not keep the connection for the upgrade"},
      {101, "websocket", "Upgrade", ws_accept_for("other"), "the server's Sec-WebSocket-Accept does not match the key"},
      {101, "websocket", "Upgrade", "", "the server's Sec-WebSocket-Accept does not match the key"},
      // The client asks for no extension: one turned on anyway fails the upgrade.
      {101, "websocket", "Upgrade", accept,
       "the server turned on the extension `permessage-deflate; client_max_window_bits`, which the client did not ask for",
       "permessage-deflate; client_max_window_bits"},
      {101, "websocket", "Upgrade", accept, "", " "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws_upgrade_error(c.status, c.upgrade, c.connection, c.accept, key, c.extensions), c.error)
        << c.status << c.upgrade << c.extensions;
}

}  // namespace
}  // namespace pellomar::net::detail
