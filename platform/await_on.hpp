#pragma once
// Awaiting a task that runs on another executor (usually a strand), with the
// caller's cancellation passed on to it.
//
// co_spawn(target, task, use_awaitable) passes cancellation on too, but it
// hands the target a bare pointer to a signal that lives with the caller's
// pending operation. When the task ends on the target while the cancellation
// is still queued there, the caller resumes, its operation state goes away,
// and the queued cancellation then fires into freed memory. Here the signal
// is shared by both sides and a cancellation arriving after the task ended is
// dropped on the target, where the task's end is also recorded.
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellomar::platform {

namespace detail {

struct CancelRelay {
  boost::asio::cancellation_signal signal;
  bool done = false;  // read and written on the target executor only
};

template <class T>
boost::asio::awaitable<T> relayed(std::shared_ptr<CancelRelay> relay, boost::asio::awaitable<T> task) {
  struct MarkDone {
    CancelRelay& relay;
    ~MarkDone() { relay.done = true; }
  } mark{*relay};
  co_return co_await std::move(task);
}

}  // namespace detail

// Runs `task` on `target` and waits for it. The caller must not be cancelled
// from a thread other than its own executor's (the usual rule for asio).
template <class Executor, class T>
boost::asio::awaitable<T> await_on(Executor target, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto relay = std::make_shared<detail::CancelRelay>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([relay, target](asio::cancellation_type type) {
      asio::post(target, [relay, type] {
        if (!relay->done) relay->signal.emit(type);
      });
    });
  }
  struct Unhook {
    asio::cancellation_slot slot;
    ~Unhook() {
      if (slot.is_connected()) slot.clear();
    }
  } unhook{caller};
  auto done = asio::bind_cancellation_slot(relay->signal.slot(), asio::use_awaitable);
  // The task's end resumes the caller from within `target`'s own handler, so
  // without the post below whatever the caller does next would hold up the
  // target: a connection's reader, say, would wait for the caller's whole
  // batch of work before it reads again.
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(target, detail::relayed(relay, std::move(task)), done);
    co_await asio::post(asio::use_awaitable);
  } else {
    T result = co_await asio::co_spawn(target, detail::relayed(relay, std::move(task)), done);
    co_await asio::post(asio::use_awaitable);
    co_return result;
  }
}

}  // namespace pellomar::platform
