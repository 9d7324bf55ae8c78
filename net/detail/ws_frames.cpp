/*
 * Parses server-sent WebSocket frames out of a growing byte buffer and builds masked client
 * frames. WsFrameReader keeps the unread bytes between begin_ and end_ of buf_. The caller writes
 * into prepare(), commits the count, then calls next() until it returns NeedMore. Fragments of a
 * data message gather in partial_ meanwhile, and a protocol violation stored in error_ is returned
 * again by every later call.
 */
#include "net/detail/ws_frames.hpp"

#include <cstring>

namespace pellomar::net::detail {

namespace {

std::uint64_t big_endian(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool valid_close_code(std::uint16_t code) {
  // The accepted ranges leave out 1004 to 1006, 1015 to 2999 and everything from 5000 up, so a
  // received 1005 is refused.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace


char* WsFrameReader::prepare(std::size_t n) {
  // With nothing unread, both offsets start over at zero, so the buffer is reused from the front
  // without a copy.
  if (begin_ == end_) begin_ = end_ = 0;
  if (buf_.size() - end_ < n) {
    // Move what is left of the last read to the front before growing.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // The buffer grows only when compacting did not free n bytes. For example, prepare(4096) on a
    // 1000-byte buffer with 300 unread bytes at begin_ 700 moves them to 0 and then resizes to
    // 4396.
    if (buf_.size() - end_ < n) buf_.resize(end_ + n);
  }
  return buf_.data() + end_;
}

WsEvent WsFrameReader::fail(std::string why) {
  error_ = std::move(why);
  // The half-built message is dropped and its memory released, since the reader can do nothing
  // after an error.
  partial_.clear();
  partial_.shrink_to_fit();
  return WsEvent{WsEvent::Kind::Error, error_, 0};
}

WsEvent WsFrameReader::next() {
  using Kind = WsEvent::Kind;
  for (;;) {
    if (!error_.empty()) return WsEvent{Kind::Error, error_, 0};
    const char* p = buf_.data() + begin_;
    const std::size_t have = end_ - begin_;
    // Each return of {} is NeedMore: the header or payload is incomplete and begin_ is untouched,
    // so the same frame is parsed again once more bytes are committed.
    if (have < 2) return {};
    const auto b0 = static_cast<unsigned char>(p[0]);
    const auto b1 = static_cast<unsigned char>(p[1]);
    const bool fin = b0 & 0x80;
    const auto op = static_cast<WsOpcode>(b0 & 0x0F);
    if (b0 & 0x70) return fail("reserved bits set in a frame");
    if (b1 & 0x80) return fail("masked frame from the server");
    std::size_t header = 2;
    std::uint64_t size = b1 & 0x7F;
    if (size == 126) {
      if (have < 4) return {};
      header = 4;
      size = big_endian(p + 2, 2);
      // The 16-bit and 64-bit length forms must not carry a length a shorter form could hold.
      if (size < 126) return fail("frame length not in its shortest form");
    } else if (size == 127) {
      if (have < 10) return {};
      header = 10;
      size = big_endian(p + 2, 8);
      if (size >> 63) return fail("frame length out of range");
      if (size <= 0xFFFF) return fail("frame length not in its shortest form");
    }
    const bool control = static_cast<std::uint8_t>(op) & 0x8;
    if (control) {
      if (op != WsOpcode::Close && op != WsOpcode::Ping && op != WsOpcode::Pong)
        return fail("unknown control opcode");
      if (!fin) return fail("fragmented control frame");
      if (size > 125) return fail("control frame longer than 125 bytes");
    } else {
      if (op != WsOpcode::Continuation && op != WsOpcode::Text && op != WsOpcode::Binary)
        return fail("unknown data opcode");
      if (op == WsOpcode::Continuation && !in_message_) return fail("continuation frame outside a message");
      if (op != WsOpcode::Continuation && in_message_) return fail("new message inside a fragmented one");
      // The limit is checked from the header alone, before the payload arrives, and counts
      // fragments already gathered; with a limit of 1000 and 900 bytes gathered, a 200-byte
      // continuation is refused.
      const std::uint64_t total = (in_message_ ? partial_.size() : 0) + size;
      if (size > max_message_ || total > max_message_)
        return fail("message of " + std::to_string(total) + " bytes larger than the limit of " +
                    std::to_string(max_message_) + " bytes");
    }
    if (have - header < size) return {};
    const std::string_view payload(p + header, static_cast<std::size_t>(size));
    begin_ += header + static_cast<std::size_t>(size);

    if (control) {
      switch (op) {
        case WsOpcode::Ping: return WsEvent{Kind::Ping, std::string(payload), 0};
        case WsOpcode::Pong: return WsEvent{Kind::Pong, std::string(payload), 0};
        default: break;
      }
      // An empty Close yields 1005, the code WsEvent documents for a peer that sent none.
      if (payload.empty()) return WsEvent{Kind::Close, {}, 1005};
      if (payload.size() == 1) return fail("close frame with a one-byte payload");
      const auto code = static_cast<std::uint16_t>(big_endian(payload.data(), 2));
      if (!valid_close_code(code)) return fail("close frame with an invalid status code");
      const std::string_view reason = payload.substr(2);
      if (!valid_utf8(reason)) return fail("close reason is not UTF-8");
      return WsEvent{Kind::Close, std::string(reason), code};
    }

    if (!in_message_ && fin) {  // the usual case: a whole message in one frame
      const bool text = op == WsOpcode::Text;
      if (text && !valid_utf8(payload)) return fail("text message is not UTF-8");
      return WsEvent{text ? Kind::Text : Kind::Binary, std::string(payload), 0};
    }
    if (!in_message_) {
      in_message_ = true;
      text_ = op == WsOpcode::Text;
      partial_.clear();
    }
    partial_.append(payload);
    // A non-final fragment yields no event; the loop goes on to the next frame already in the
    // buffer.
    if (!fin) continue;
    in_message_ = false;
    if (text_ && !valid_utf8(partial_)) return fail("text message is not UTF-8");
    WsEvent out{text_ ? Kind::Text : Kind::Binary, std::move(partial_), 0};
    partial_ = std::string();
    return out;
  }
}

std::string ws_client_frame(WsOpcode op, std::string_view payload, std::array<unsigned char, 4> mask) {
  std::string out;
  const std::uint64_t n = payload.size();
  out.reserve(payload.size() + 14);
  out += static_cast<char>(0x80 | static_cast<std::uint8_t>(op));
  if (n < 126) {
    // Every client frame has the mask bit set. Lengths from 126 to 65535 take the 16-bit form and
    // larger ones the 64-bit form, both big-endian.
    out += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  const std::size_t start = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] = static_cast<char>(out[start + i] ^ mask[i % 4]);
  return out;
}

std::string ws_close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
  // 123 bytes of reason plus the two-byte code fill the 125-byte limit of a control frame.
  reason = reason.substr(0, 123);
  // Cut on a character boundary so the reason stays UTF-8.
  while (!reason.empty() && !valid_utf8(reason)) reason.remove_suffix(1);
  out.append(reason);
  return out;
}

}  // namespace pellomar::net::detail
