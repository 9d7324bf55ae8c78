#pragma once
// Awaiting work that must run on the GTK main thread without blocking the
// task's worker: the work is queued on the main loop, and the task resumes on
// its own executor when the work hands over its result.
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/app_handle.hpp"

namespace pellomar::integrations {

// Runs `start(finish)` on the main thread; the result is what `finish` gets,
// now or later (a dialog answers when the user does).
template <class T>
boost::asio::awaitable<T> on_main_thread(AppHandle& app, std::function<void(std::function<void(T)>)> start) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  // Built before the co_await: g++ 12 destroys non-trivial temporaries of a
  // co_await expression twice.
  auto initiation = [&app, executor, start = std::move(start)](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    app.run_on_main([executor, shared, start = std::move(start)]() mutable {
      start([executor, shared](T value) {
        asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
      });
    });
  };
  auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(T)>(std::move(initiation), asio::use_awaitable);
  co_return co_await std::move(operation);
}

// The value of `query()`, computed on the main thread.
template <class T>
boost::asio::awaitable<T> query_on_main_thread(AppHandle& app, std::function<T()> query) {
  std::function<void(std::function<void(T)>)> start = [query = std::move(query)](std::function<void(T)> finish) {
    finish(query());
  };
  co_return co_await on_main_thread<T>(app, std::move(start));
}

}  // namespace pellomar::integrations
