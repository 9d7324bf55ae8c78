#pragma once
// The stream behind a WsConnection. Each kind of stream (ws_stream_plain.cpp,
// ws_stream_tls.cpp) instantiates the Asio and Beast templates it needs in a
// file of its own, and the connector sees only this interface.
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/tls_context.hpp"
#include "net/url.hpp"
#include "net/ws_client.hpp"

namespace pellomar::net {

// Reading runs ahead of the caller: a reader on the connection's strand takes
// frames as they arrive and queues them, and the caller takes everything
// queued in one hop to the strand. A fast stream then costs one hand-off per
// batch instead of one per message; the queue is bounded, so a slow caller
// holds the peer back through TCP as before.
struct WsConnection::Impl : std::enable_shared_from_this<WsConnection::Impl> {
  explicit Impl(boost::asio::strand<boost::asio::any_io_executor> s)
      : strand(std::move(s)), data_ready(strand), space_ready(strand), reader_ended(strand) {}
  virtual ~Impl() = default;
  virtual boost::asio::awaitable<std::string> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<void> close() = 0;

  // Waits at most `limit` for the next message (none queued yet), then moves
  // every queued message to `out`, oldest first. A Closed, TimedOut or Failed
  // message is the last one: the connection is finished after it. `out` stays
  // empty only when the caller was cancelled. Strand only.
  boost::asio::awaitable<void> take(std::chrono::milliseconds limit, std::deque<WsMessage>& out);
  // Ends the reader (the socket is closed under it) and every writer and
  // heartbeat with it: nothing of the connection runs on. Strand only.
  void stop_reading();

  // The connection goes to its caller (and is shared): silence counts from
  // now, and the heartbeat of the options starts. Strand only.
  virtual void opened() = 0;

  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::chrono::milliseconds write_timeout{30000};
  std::chrono::milliseconds heartbeat_interval{0};
  std::string heartbeat_text;
  bool finished = false;

 protected:
  // One data message, or the message that ends the stream (Closed with the
  // peer's reason, or Failed). No deadline: the caller's wait has one.
  virtual boost::asio::awaitable<WsMessage> read_frame() = 0;
  // Closes the socket at once; a pending read_frame ends with Failed.
  virtual void abort() = 0;
  // After the client's Close: lets the reader run on to the peer's answering
  // Close, dropping data on the way, and waits at most `limit` for it.
  boost::asio::awaitable<void> drain_until_closed(std::chrono::milliseconds limit);
  // Stops the heartbeat and the writer (their pending work is dropped).
  virtual void halt() = 0;
  // A frame of any kind came from the peer.
  void heard() { last_heard = std::chrono::steady_clock::now(); }

 private:
  boost::asio::awaitable<void> read_ahead();

  static constexpr std::size_t kMaxQueued = 1024;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;
  std::deque<WsMessage> queued;
  std::size_t queued_bytes = 0;
  bool reading = false;  // the reader was started
  bool stopped = false;  // ... and must not read any more
  bool draining = false;  // ... and drops data until the stream ends
  bool reader_done = false;
  bool caller_waiting = false, reader_waiting = false;
  std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
  // Cancelled to wake the caller, the reader, and whoever waits for the reader to end.
  boost::asio::steady_timer data_ready, space_ready, reader_ended;
};

namespace detail {

using WsStrand = boost::asio::strand<boost::asio::any_io_executor>;

// The server's answer to the upgrade was not one: `why` says how, `status`
// is its HTTP status.
struct WsUpgradeError : boost::system::system_error {
  WsUpgradeError(std::string why_, unsigned status_)
      : boost::system::system_error(make_error_code(boost::system::errc::protocol_error), why_),
        why(std::move(why_)),
        status(status_) {}
  std::string why;
  unsigned status;
};

// Connects to `url`, then (wss) runs the TLS handshake, then the upgrade.
// Throws boost::system::system_error.
boost::asio::awaitable<std::unique_ptr<WsConnection::Impl>> open_plain_ws(WsStrand strand, const Url& url,
                                                                          const WsOptions& options);
boost::asio::awaitable<std::unique_ptr<WsConnection::Impl>> open_tls_ws(WsStrand strand, const Url& url,
                                                                        const WsOptions& options, TlsContext& tls);

}  // namespace detail
}  // namespace pellomar::net
