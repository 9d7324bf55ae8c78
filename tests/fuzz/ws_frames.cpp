// WebSocket frames from a server, in the pieces a socket may deliver: the
// first byte sets the piece size. Every event is read until more is needed
// or the stream is refused; a text message is always well-formed UTF-8.
#include <algorithm>
#include <cstring>

#include "fuzz/harness.hpp"
#include "net/detail/ws_frames.hpp"

PELLOMAR_FUZZ_TARGET(ws_frames) {
  using namespace pellomar::net::detail;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  WsFrameReader reader(64 * 1024);
  for (std::size_t at = 1; at < size;) {
    const std::size_t n = std::min(piece, size - at);
    std::memcpy(reader.prepare(n), data + at, n);
    reader.commit(n);
    at += n;
    for (;;) {
      auto event = reader.next();
      if (event.kind == WsEvent::Kind::NeedMore) break;
      if (event.kind == WsEvent::Kind::Error) return 0;
      if (event.kind == WsEvent::Kind::Text && !valid_utf8(event.data))
        pellomar::fuzz::broken("a text message of broken UTF-8");
      if (event.data.size() > 64 * 1024) pellomar::fuzz::broken("a message past the limit");
    }
  }
  return 0;
}
