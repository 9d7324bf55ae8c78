// The connection's reader and the caller's batched take (see ws_stream.hpp).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/detail/ws_stream.hpp"

namespace pellomar::net {
namespace asio = boost::asio;

namespace {
bool ends_stream(const WsMessage& m) { return m.kind != WsMessage::Kind::Text && m.kind != WsMessage::Kind::Binary; }
}  // namespace

asio::awaitable<void> WsConnection::Impl::read_ahead() {
  // Holds the connection while a read is pending, so dropping the connection
  // only has to close the socket under it.
  auto self = shared_from_this();
  while (!stopped) {
    if (!draining && (queued.size() >= kMaxQueued || queued_bytes >= kMaxQueuedBytes)) {
      boost::system::error_code ec;
      space_ready.expires_at(asio::steady_timer::time_point::max());
      reader_waiting = true;
      co_await space_ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      reader_waiting = false;
      continue;
    }
    WsMessage message = co_await read_frame();
    if (stopped) break;  // the caller gave up on the stream meanwhile
    const bool last = ends_stream(message);
    if (draining && !last) continue;  // the client is closing: data is dropped
    queued_bytes += message.data.size();
    queued.push_back(std::move(message));
    // Waking a timer goes through the reactor: only when the caller waits.
    if (caller_waiting) data_ready.cancel();
    if (last) break;
  }
  reader_done = true;
  reader_ended.cancel();
  halt();  // the stream is over: no more pongs or heartbeats for it
}

asio::awaitable<void> WsConnection::Impl::drain_until_closed(std::chrono::milliseconds limit) {
  draining = true;
  if (!reading) {
    reading = true;
    asio::co_spawn(strand, read_ahead(), asio::detached);
  }
  if (reader_waiting) space_ready.cancel();
  if (reader_done) co_return;
  boost::system::error_code ec;
  reader_ended.expires_after(limit);
  co_await reader_ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void WsConnection::Impl::stop_reading() {
  halt();
  if (!reading || stopped) return;
  stopped = true;
  abort();
  space_ready.cancel();
}

asio::awaitable<void> WsConnection::Impl::take(std::chrono::milliseconds limit, std::deque<WsMessage>& out) {
  if (finished) {
    out.push_back(WsMessage{WsMessage::Kind::Closed, {}, "websocket connection is closed"});
    co_return;
  }
  if (!reading) {
    reading = true;
    asio::co_spawn(strand, read_ahead(), asio::detached);
  }
  if (queued.empty()) {
    // Silence is measured from the last frame of any kind: the reader takes
    // pongs without waking the caller, who looks again when its time is up.
    for (;;) {
      const auto deadline = last_heard + limit;
      if (asio::steady_timer::clock_type::now() >= deadline) {  // the deadline passed in silence
        finished = true;
        stop_reading();
        out.push_back(WsMessage{WsMessage::Kind::TimedOut, {}, "websocket read timed out"});
        co_return;
      }
      data_ready.expires_at(deadline);
      boost::system::error_code ec;
      caller_waiting = true;
      co_await data_ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      caller_waiting = false;
      if (!queued.empty()) break;
      if (!ec) continue;
      asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return;
    }
  }
  if (ends_stream(queued.back())) finished = true;
  for (auto& m : queued) out.push_back(std::move(m));
  queued.clear();
  queued_bytes = 0;
  if (reader_waiting) space_ready.cancel();
}

}  // namespace pellomar::net
