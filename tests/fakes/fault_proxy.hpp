#pragma once
// A TCP proxy on 127.0.0.1 between the program and a loopback fake, which
// breaks the path the way a laptop's sleep, a Wi-Fi hand-over or a VPN
// reconnect does: it resets every open connection, stalls them (nothing
// passes either way, nothing is closed), or refuses new ones. Its state is
// the truth a test compares what the program reports with.
#include <cstdint>
#include <memory>
#include <string>

namespace pellomar::test {

class FaultProxy {
 public:
  enum class Mode {
    Pass,    // bytes flow
    Stall,   // open and new connections pass nothing (new ones are accepted and held)
    Refuse,  // new connections are closed at once; open ones keep flowing
  };

  explicit FaultProxy(std::uint16_t upstream_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string http_base() const;  // "http://127.0.0.1:PORT"
  std::string ws_base() const;    // "ws://127.0.0.1:PORT"

  void set_mode(Mode mode);
  Mode mode() const;
  // Closes every open connection, both sides (a reset of the path).
  void reset_all();
  std::size_t accepted() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pellomar::test
