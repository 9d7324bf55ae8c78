#include "shell/loopback_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <chrono>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "net/server/connection.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/secret_memory.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_router.hpp"
#include "shell/bridge_script.hpp"
#include "shell/event_queue.hpp"
#include "shell/instance_lock.hpp"
#include "shell/managed_state.hpp"
#include "shell/test_commands.hpp"

namespace pellomar::shell {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using net::server::Connection;

constexpr std::string_view kBridgePath = "/__pellomar/bridge.js";
constexpr std::size_t kOutboxMax = 1000;
// Replies cannot be dropped as events are: a client that lets this much
// wait unread is closed instead of growing the host without bound.
constexpr std::size_t kOutboxBytesMax = std::size_t{64} << 20;

// The value of `name` in a query string ("a=1&token=x"); empty when absent.
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    if (part.substr(0, name.size()) == name && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

// Puts the bridge script first into <head>, so it runs before the page's scripts.
std::string with_bridge(std::string html) {
  const std::string tag = "<script src=\"" + std::string(kBridgePath) + "\"></script>";
  std::string lower = html;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto head = lower.find("<head");
  auto end = head == std::string::npos ? std::string::npos : lower.find('>', head);
  if (end == std::string::npos) return tag + html;
  html.insert(end + 1, tag);
  return html;
}

class Session;

class TestHostApp final : public AppHandle {
 public:
  TestHostApp(const config::AppConfig& c, std::filesystem::path dir) : config_(c), dir_(std::move(dir)) {}

  const config::AppConfig& config() const override { return config_; }
  const config::Settings& settings() const override { return settings_; }
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  // No window to hide: the market tasks behave as for a shown one.
  bool window_shown(std::string_view label) override { return label == config_.main_window.label; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::string frame = event_frame(event, payload);
    std::lock_guard l(queues_mutex_);
    for (auto it = queues_.begin(); it != queues_.end();) {
      if (auto q = it->lock()) {
        q->push(frame);
        ++it;
      } else {
        it = queues_.erase(it);
      }
    }
  }
  void run_on_main(std::function<void()> fn, int delay_ms) override {
    if (delay_ms <= 0) return asio::post(main_io, std::move(fn));
    auto timer = std::make_shared<asio::steady_timer>(main_io, std::chrono::milliseconds(delay_ms));
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code&) { fn(); });
  }
  AppState* state() override { return state_.get(); }
  void manage(std::shared_ptr<AppState> s) override { state_.set(std::move(s)); }
  Runtime& runtime() override { return runtime_; }

  void add_queue(const std::shared_ptr<EventQueue>& q) {
    std::lock_guard l(queues_mutex_);
    queues_.push_back(q);
  }

  // The "main thread" of the host: synchronous commands run here.
  asio::io_context main_io;
  config::Settings settings_;

 private:
  const config::AppConfig& config_;
  std::filesystem::path dir_;
  ManagedState state_;
  std::mutex queues_mutex_;
  std::vector<std::weak_ptr<EventQueue>> queues_;
  Runtime runtime_;
};

struct Host {
  TestHostApp& app;
  BridgeRouter& router;
  asio::io_context& net;
  std::string token;
  std::string authority;  // "127.0.0.1:PORT"
  std::string bridge_js;
};

// One WebSocket connection: reads calls, writes replies and events. Every
// member is touched on the network thread only; other threads post to it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Host& host, std::unique_ptr<Connection> conn) : host_(host), conn_(std::move(conn)) {}

  asio::awaitable<void> run(bool page) {
    auto self = shared_from_this();
    events_->set_wake([weak = std::weak_ptr<Session>(self), &net = host_.net](Pace) {
      asio::post(net, [weak] {
        if (auto s = weak.lock()) s->drain();
      });
    });
    host_.app.add_queue(events_);
    // An outside client has no listeners to register: its events flow at once.
    if (!page) events_->set_ready(true);
    // Each message may carry a password or an exchange secret: its text is
    // wiped once read, whichever way the call goes on.
    struct WipedText {
      std::string text;
      ~WipedText() { platform::wipe(text); }
    };
    for (;;) {
      WipedText message;
      std::string& text = message.text;
      bool is_text = false;
      if (co_await conn_->ws_read(text, is_text)) break;
      std::string error;
      CallHeader seen;
      auto call = parse_call(text, true, error, &seen);
      platform::wipe_stack();  // the reading's scratch
      if (!is_text) {
        call.reset();
        error = "bridge messages are JSON text frames";
      }
      if (!call) {
        // Answered to its id when one could be read, so the caller does not wait for ever.
        send(reply_frame(seen.id, false, error));
        continue;
      }
      auto reply = std::make_shared<FrameReply>(self, *call->id);
      asio::post(host_.app.main_io, [&router = host_.router, call = std::move(*call), q = events_, reply]() mutable {
        try {
          router.handle(std::move(call), q, reply);
        } catch (const std::exception& e) {
          platform::log_err(fmt::format("[TESTHOST] a bridge call failed: {}", e.what()));
          reply->reject(fmt::format("the call failed: {}", e.what()));
        }
        // As the window does after each message: the call's frames are gone.
        platform::wipe_stack();
      });
    }
    closed_ = true;
  }

  // Any thread. A reply (`after_events`) goes after every event pushed
  // before it: a page told that a command has taken effect must not get an
  // event of the time before it afterwards (a list of the exchange it just
  // left, say). The events come from the (bounded) queue, so nothing grows
  // past it.
  void send(std::string frame, bool after_events = false) {
    asio::post(host_.net, [self = shared_from_this(), frame = std::move(frame), after_events]() mutable {
      if (self->closed_) return;
      if (after_events)
        for (auto& f : self->events_->take(std::numeric_limits<std::size_t>::max())) self->queue(std::move(f));
      self->queue(std::move(frame));
      self->write_next();
    });
  }

 private:
  class FrameReply final : public Reply {
   public:
    FrameReply(std::shared_ptr<Session> s, std::int64_t id) : session_(std::move(s)), id_(id) {}
    void resolve(const nlohmann::json& value) override { session_->send(reply_frame(id_, true, value), true); }
    void reject(const std::string& text) override { session_->send(reply_frame(id_, false, text), true); }
    void resolve_encoded(const std::string& json_text) override {
      session_->send(reply_frame_encoded(id_, json_text), true);
    }

   private:
    std::shared_ptr<Session> session_;
    std::int64_t id_;
  };

  // Moves waiting events to the outbox while the client keeps up; the rest
  // stays in the (bounded) queue until writes have drained.
  void drain() {
    if (closed_) return;
    if (outbox_.size() < kOutboxMax)
      for (auto& f : events_->take(kOutboxMax - outbox_.size())) queue(std::move(f));
    write_next();
  }

  void queue(std::string frame) {
    if (closed_) return;
    outbox_bytes_ += frame.size();
    outbox_.push_back(std::move(frame));
    if (outbox_bytes_ <= kOutboxBytesMax) return;
    platform::log_err(fmt::format("[TESTHOST] a bridge client fell {} MiB behind in reading; its connection is closed",
                                  outbox_bytes_ >> 20));
    closed_ = true;
    conn_->close();
    // A write under way still reads the front; it is let go when that write ends.
    while (outbox_.size() > (writing_ ? 1u : 0u)) {
      outbox_bytes_ -= outbox_.back().size();
      outbox_.pop_back();
    }
  }

  void write_next() {
    if (writing_ || outbox_.empty() || closed_) return;
    writing_ = true;
    asio::co_spawn(host_.net, write_front(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> write_front(std::shared_ptr<Session> self) {
    // The front stays in place (and its text valid) until written.
    auto ec = co_await self->conn_->ws_write(self->outbox_.front());
    self->writing_ = false;
    self->outbox_bytes_ -= self->outbox_.front().size();
    self->outbox_.pop_front();
    if (ec || self->closed_) {
      self->closed_ = true;
      self->outbox_.clear();
      self->outbox_bytes_ = 0;
      co_return;
    }
    if (self->outbox_.size() < kOutboxMax / 2 && self->events_->size() > 0) self->drain();
    else self->write_next();
  }

  Host& host_;
  std::unique_ptr<Connection> conn_;
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>(20000);
  std::deque<std::string> outbox_;
  std::size_t outbox_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

net::server::Response plain(int status, std::string text) {
  net::server::Response res;
  res.status = status;
  res.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  res.body = std::move(text);
  res.keep_alive = false;
  return res;
}

net::server::Response serve_file(Host& host, const net::server::Request& req, std::string_view path) {
  const bool head = req.method == "HEAD";
  if (req.method != "GET" && !head) return plain(405, "only GET and HEAD");
  std::string type, body;
  if (path == kBridgePath) {
    type = "text/javascript; charset=utf-8";
    body = host.bridge_js;
  } else {
    std::string error;
    auto key = config::asset_key_from_path(path, error);
    if (!key) return plain(400, error);
    auto asset = config::serve_asset(*host.app.config().assets, *key);
    if (!asset) return plain(404, "not found");
    type = asset->content_type;
    body = type.rfind("text/html", 0) == 0 ? with_bridge(std::move(asset->bytes)) : std::move(asset->bytes);
  }
  net::server::Response res;
  res.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  res.keep_alive = req.keep_alive;
  res.content_length = body.size();
  if (!head) res.body = std::move(body);
  return res;
}

asio::awaitable<void> serve_connection(Host& host, tcp::socket socket) {
  auto conn = std::make_unique<Connection>(std::move(socket));
  for (;;) {
    net::server::Request req;
    conn->expires_after(std::chrono::seconds(60));
    if (auto ec = co_await conn->read_request(req)) {
      // Answered where HTTP lets a server say why, then closed.
      if (int status = net::server::refused_request_status(ec))
        co_await conn->write_response(plain(status, "the request could not be read"));
      co_return;
    }
    std::string_view target = req.target;
    auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    // Another name for this address (a rebinding attack) is not ours.
    if (req.header("Host") != host.authority) {
      co_await conn->write_response(plain(421, "wrong host"));
      co_return;
    }
    if (req.websocket_upgrade) {
      auto origin = req.header("Origin");
      bool origin_ok = origin.empty() || origin == "http://" + host.authority;
      if (path != "/bridge" || !origin_ok || !same_secret(query_value(query, "token"), host.token)) {
        co_await conn->write_response(plain(403, "forbidden"));
        co_return;
      }
      conn->expires_never();
      if (co_await conn->ws_accept({.keepalive = true})) co_return;
      const bool page = query_value(query, "page") == "1";
      auto session = std::make_shared<Session>(host, std::move(conn));
      co_await session->run(page);
      co_return;
    }
    auto res = serve_file(host, req, path);
    bool keep = res.keep_alive;
    if (co_await conn->write_response(res) || !keep) co_return;
  }
}

asio::awaitable<void> accept_loop(Host& host, tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), serve_connection(host, std::move(socket)), asio::detached);
  }
}

}  // namespace

int run_loopback_host(const config::AppConfig& config, const CommandTable& commands,
                      const std::filesystem::path& data_dir, SetupStep setup) {
  if (auto ec = platform::create_private_dir(data_dir)) {
    platform::log_err(fmt::format("[TESTHOST] cannot create {}: {}", data_dir.string(), ec.message()));
    return 1;
  }
  InstanceLock lock;
  auto locked = lock.acquire(data_dir);
  if (!locked || !*locked) {
    platform::log_err("[TESTHOST] " + (locked ? already_running_text(data_dir) : locked.error()));
    return 1;
  }
  TestHostApp app(config, data_dir);
  std::string warning;
  app.settings_ = config::load_settings(data_dir, warning);
  if (!warning.empty()) platform::log_err(warning);
  BridgeRouter router(app, commands, [](const std::string& url, std::shared_ptr<Reply> reply) {
    // No browser here: the request is only recorded.
    platform::log_out("[TESTHOST] open in browser: " + url);
    reply->resolve(nullptr);
  });
  router.set_extra([&app](const BridgeCall& call, std::shared_ptr<Reply> reply) {
    return handle_test_command(app, call, std::move(reply));
  });

  if (auto failed = setup(app)) {
    platform::log_err("[SETUP] " + failed->message);
    return 101;
  }
  router.setup_done();

  asio::io_context net;
  tcp::acceptor acceptor(net, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  Host host{app, router, net, random_token(), fmt::format("127.0.0.1:{}", port),
            bridge_script({{"transport", "websocket"}, {"settings", page_settings(config, app.settings_)}})};
  asio::co_spawn(net, accept_loop(host, acceptor), asio::detached);
  std::thread net_thread([&net] { net.run(); });

  std::cout << fmt::format("PELLOMAR_TESTHOST http://{}/index.html?token={}", host.authority, host.token)
            << std::endl;
  auto work = asio::make_work_guard(app.main_io);
  // A failing handler is logged; the host goes on serving.
  for (;;) {
    try {
      app.main_io.run();
      break;
    } catch (const std::exception& e) {
      platform::log_err(fmt::format("[TESTHOST] {}", e.what()));
    }
  }
  net.stop();
  net_thread.join();
  return 0;
}

}  // namespace pellomar::shell
