#pragma once
// A WebSocket peer on 127.0.0.1 written with plain blocking sockets, for what
// a well-behaved server library would not do: stop reading and writing
// altogether (a network that went away without a word), ping without reading
// what comes back, or refuse the upgrade with an HTTP status. Each upgraded
// connection runs the test's script on a thread of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pellomar::test {

class RawWsSocket {
 public:
  struct Impl;
  explicit RawWsSocket(Impl& impl) : impl_(impl) {}
  // One unmasked server frame (FIN set) with this opcode (1 text, 8 close, 9 ping, 10 pong).
  bool write_frame(int opcode, const std::string& payload);
  // Bytes as they are, in one write.
  bool write_raw(const std::string& bytes);
  // The next client frame (unmasked here), or none when nothing whole came
  // within `limit` or the connection ended.
  struct Frame {
    int opcode = 0;
    std::string payload;
  };
  std::optional<Frame> read_frame(std::chrono::milliseconds limit);
  // Holds the connection open, reading and writing nothing, until the peer ends.
  void hold();

 private:
  Impl& impl_;
};

// A server frame's bytes, for scripts that send many in one write.
std::string raw_server_frame(int opcode, const std::string& payload);

class RawWsPeer {
 public:
  using Script = std::function<void(RawWsSocket&)>;
  // `refusal`: an HTTP status line and headers to answer the upgrade with
  // instead of switching protocols ("HTTP/1.1 403 Forbidden").
  explicit RawWsPeer(Script script, std::string refusal = {});
  ~RawWsPeer();
  RawWsPeer(const RawWsPeer&) = delete;
  RawWsPeer& operator=(const RawWsPeer&) = delete;

  std::string ws_base_url() const;  // "ws://127.0.0.1:PORT"
  int connections() const;           // upgrades asked for so far

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellomar::test
