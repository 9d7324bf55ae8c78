#pragma once
// The client's side of the WebSocket upgrade: the key it sends and the checks
// of the server's answer. No I/O here (see ws_stream_impl.hpp).
#include <string>
#include <string_view>

namespace pellomar::net::detail {

// A fresh Sec-WebSocket-Key: 16 random bytes in Base64; empty when the
// random source fails.
std::string ws_request_key();

// The Sec-WebSocket-Accept a server must answer to `key`.
std::string ws_accept_for(std::string_view key);

// What the client checks of the answer to its upgrade request: empty when the
// server switched protocols, otherwise why the upgrade failed. The client asks
// for no extension, so an answer that turns one on fails.
std::string ws_upgrade_error(unsigned status, std::string_view upgrade, std::string_view connection,
                             std::string_view accept, std::string_view key, std::string_view extensions);

}  // namespace pellomar::net::detail
