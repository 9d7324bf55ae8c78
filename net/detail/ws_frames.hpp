#pragma once
// WebSocket framing of the client's side of a connection (RFC 6455): the
// frames a server sends are read from the bytes as they arrive, many frames
// per socket read, and the client's own frames are masked as the protocol
// requires. No I/O here: the stream in ws_stream_impl.hpp feeds the bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace pellomar::net::detail {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct WsEvent {
  enum class Kind { NeedMore, Text, Binary, Ping, Pong, Close, Error };
  Kind kind = Kind::NeedMore;
  std::string data;         // message or control payload; Close: the reason; Error: what was wrong
  std::uint16_t code = 0;   // Close: the peer's status code, 1005 when it sent none
};

class WsFrameReader {
 public:
  explicit WsFrameReader(std::size_t max_message) : max_message_(max_message) {}

  // Room for at least `n` more bytes; fill some of it, then commit() them.
  char* prepare(std::size_t n);
  void commit(std::size_t n) { end_ += n; }

  // The next complete message or control frame from the bytes so far;
  // NeedMore when the next frame has not fully arrived. After an Error every
  // call returns the same Error: the stream must be closed.
  WsEvent next();

 private:
  WsEvent fail(std::string why);

  std::size_t max_message_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool in_message_ = false;  // a fragmented data message is being put together
  bool text_ = false;        // ... and it is text
  std::string partial_;
  std::string error_;
};

// One client frame with FIN set, masked with `mask`.
std::string ws_client_frame(WsOpcode op, std::string_view payload, std::array<unsigned char, 4> mask);

// The payload of a Close frame: the status code, then the reason (cut to fit
// a control frame).
std::string ws_close_payload(std::uint16_t code, std::string_view reason);

// Text messages must be well-formed UTF-8.
using platform::valid_utf8;

}  // namespace pellomar::net::detail
