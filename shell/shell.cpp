// The desktop shell on GTK 3 and WebKitGTK: the window `main`, the page served
// from the embedded assets through the app's own URI scheme (asset_scheme),
// and the script bridge (commands in through WebKit's script-message channel
// with reply, events out in one batch per frame). The window's handle and its
// state are window_state's.
#include "shell/shell.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "platform/g_owned.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/secret_memory.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_router.hpp"
#include "shell/bridge_script.hpp"
#include "shell/cors_allowlist.hpp"
#include "shell/event_queue.hpp"
#include "shell/instance_lock.hpp"
#include "shell/main_thread.hpp"
#include "shell/managed_state.hpp"
#include "shell/probe.hpp"
#include "shell/refusal_log.hpp"
#include "shell/running_instance.hpp"
#include "shell/start_failure.hpp"
#include "shell/web_data.hpp"
#include "shell/window_state.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace pellomar {
namespace {

using shell::BridgeCall;
using shell::invoke_on_main;
using shell::on_main_thread;
using platform::GOwned;

constexpr const char* kChannel = "pellomar";

// A page message's text, which may carry a password: wiped before it is freed.
void wipe_and_free(char* text) {
  if (text) platform::wipe(text, std::strlen(text));
  g_free(text);
}

// One event batch per frame; live candles wait up to a gathering period for
// company (the page shows them at most once a second on the screener, and a
// delivery costs both processes about a millisecond whatever it carries),
// and longer while no live chart is shown (nobody looks at them then).
constexpr guint kFrameMs = 16;
constexpr guint kGatherMs = 250;
constexpr guint kQuietGatherMs = 2000;
// How long the window's close waits for the page to save what it holds.
constexpr guint kCloseWaitMs = 3000;
constexpr std::string_view kGatheredEvent = "bot_kline_update";
constexpr std::size_t kBatchMax = 5000;

// A point of the start-up, for the test build's time line; nothing in the shipped program.
void mark(const std::string& name) {
  if (auto* probe = shell::shell_probe()) probe->mark(name);
}

// Settles one page call. Replies made on a worker thread (asynchronous
// commands) cross to the main thread, where WebKit must be called. A reply
// travels apart from the event deliveries, so it waits for the events pushed
// before it to reach the page (`deliver_now` sends them without waiting for
// their pace): a page told that a command took effect must not get an event
// of the time before it afterwards.
class WebKitReply final : public Reply, public std::enable_shared_from_this<WebKitReply> {
 public:
  WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<shell::EventQueue> events,
              std::function<void()> deliver_now)
      : held_(std::make_shared<Held>(Held{Held::Reply(webkit_script_message_reply_ref(reply)),
                                          GOwned<JSCContext>(JSC_CONTEXT(g_object_ref(context)))})),
        events_(std::move(events)),
        deliver_now_(std::move(deliver_now)) {}
  ~WebKitReply() override {
    // WebKit's references are dropped on the main thread.
    if (!on_main_thread()) invoke_on_main([held = std::move(held_)]() mutable { held.reset(); });
  }
  void resolve(const nlohmann::json& value) override { send(shell::reply_frame(std::nullopt, true, value)); }
  void reject(const std::string& text) override { send(shell::reply_frame(std::nullopt, false, text)); }
  void resolve_encoded(const std::string& json_text) override {
    send(shell::reply_frame_encoded(std::nullopt, json_text));
  }

 private:
  void send(std::string frame) {
    // The events pushed by now come first; those pushed while the reply
    // crosses to the main thread need not.
    const std::uint64_t after = events_->pushed();
    invoke_on_main([self = shared_from_this(), after, frame = std::move(frame)]() mutable {
      if (self->events_->after_delivered(after, [self, frame = std::move(frame)] { self->finish(frame); }))
        self->deliver_now_();
    });
  }
  void finish(const std::string& frame) {
    // The page parses the reply: far faster than a script literal of a large value.
    GOwned<JSCValue> value(jsc_value_new_string(held_->context.get(), frame.c_str()));
    webkit_script_message_reply_return_value(held_->reply.get(), value.get());
  }
  struct Held {
    using Reply = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
    Reply reply;
    GOwned<JSCContext> context;
  };
  std::shared_ptr<Held> held_;
  std::shared_ptr<shell::EventQueue> events_;
  std::function<void()> deliver_now_;
};

// A reply nobody waits for (addresses opened by navigation): logs a failure.
class LoggedReply final : public Reply {
 public:
  void resolve(const nlohmann::json&) override {}
  void reject(const std::string& text) override { platform::log_err("[SHELL] " + text); }
};

class GtkApp final : public AppHandle, public shell::ProbeHost {
 public:
  GtkApp(const config::AppConfig& config, ShellHooks hooks)
      : config_(config),
        hooks_(std::move(hooks)),
        router_(*this, *hooks_.commands, [this](const std::string& url, std::shared_ptr<Reply> r) { open(url, r); }) {
    events_->set_wake([this](shell::Pace pace) {
      const guint ms = pace == shell::Pace::Frame ? kFrameMs : pace == shell::Pace::Gathered ? kGatherMs : kQuietGatherMs;
      invoke_on_main([this, ms] { schedule_flush(ms); });
    });
    if (probe_)
      router_.set_extra([this](const BridgeCall& call, std::shared_ptr<Reply> reply) {
        return probe_->handle(*this, *this, call, std::move(reply));
      });
  }

  // Returns the exit code when the program must not start; runs the loop otherwise.
  int run() {
    if (auto dir = app_data_dir()) data_dir_ = std::move(*dir);
    if (data_dir_) {
      std::filesystem::path failed_at;
      if (auto ec = platform::create_private_dir(*data_dir_, &failed_at); ec && !failed_at.empty()) {
        platform::log_err("[SHELL] cannot create " + failed_at.string() + ": " + ec.message());
        show_failure(shell::data_folder_failure(*data_dir_, failed_at, ec));
        return 101;
      }
      auto locked = lock_.acquire(*data_dir_);
      if (!locked) {
        platform::log_err("[SHELL] " + locked.error());
        show_failure(shell::lock_failure(*data_dir_, locked.error()));
        return 101;
      }
      if (!*locked) return second_start();
      if (auto listening = raise_listener_.listen(*data_dir_, [this] { return raise_window(); }); !listening)
        platform::log_err("[SHELL] a second start cannot show this window: " + listening.error());
      std::string warning;
      settings_ = config::load_settings(*data_dir_, warning);
      if (!warning.empty()) platform::log_err(warning);
    }
    // The window is created once the loop runs, then the set-up step.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->start();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    return 0;
  }

  // AppHandle
  const config::AppConfig& config() const override { return config_; }
  const config::Settings& settings() const override { return settings_; }
  Result<std::filesystem::path> app_data_dir() const override {
    std::string error;
    auto base = platform::local_data_dir(error);
    if (!base) return Error{error};
    return *base / config_.identifier;
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    if (label != config_.main_window.label || !window_ || !window_handle_) return nullptr;
    return window_handle_;
  }
  // Only a minimised window counts as hidden: one on another workspace is
  // unmapped but still the user's chart window.
  bool window_shown(std::string_view label) override {
    shell::GtkMainWindow* w = shown_.load();
    return label == config_.main_window.label && w && !w->iconified.load();
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events_->push(shell::event_frame(event, payload),
                  event == kGatheredEvent ? shell::Pace::Gathered : shell::Pace::Frame);
  }
  void run_on_main(std::function<void()> fn, int delay_ms) override { invoke_on_main(std::move(fn), delay_ms); }
  AppState* state() override { return state_.get(); }
  void manage(std::shared_ptr<AppState> s) override { state_.set(std::move(s)); }
  Runtime& runtime() override { return runtime_; }

  // ProbeHost
  void close_main_window(int delay_ms) override {
    invoke_on_main([this] {
      if (window_) gtk_window_close(window_);
    }, delay_ms);
  }
  void iconify_main_window() override {
    if (window_) gtk_window_iconify(window_);
  }
  void hide_main_window() override {
    if (window_) gtk_widget_hide(GTK_WIDGET(window_));
  }
  std::string main_window_state() override {
    auto* w = shown_.load();
    return nlohmann::json{{"mapped", w && w->mapped.load()},
                          {"iconified", w && w->iconified.load()},
                          {"active", window_ && gtk_window_is_active(window_)},
                          {"feeds", window_shown(config_.main_window.label)},
                          {"liveCharts", events_->live_shown()}}
        .dump();
  }

 private:
  void start() {
    mark("loop");
    create_view();
    mark("view");
    create_window();
    mark("window");
    if (auto error = hooks_.setup(*this)) {
      platform::log_err("[SETUP] " + error->message);
      fail_start(hooks_.explain_setup_failure ? hooks_.explain_setup_failure(*this, *error)
                                              : shell::StartFailure{"Pellomar не может запуститься", error->message});
    }
    router_.setup_done();
    mark("setup");
    // Shown only now: a start that failed never shows a window that cannot answer.
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  // A start that failed ends the program from inside create_view or start.
  [[noreturn]] void fail_start(const shell::StartFailure& failure) {
    failed_ = true;
    show_failure(failure);
    std::fflush(nullptr);
    _exit(101);
  }

  void show_failure(const shell::StartFailure& failure) {
    std::fflush(nullptr);
    shell::show_start_failure(config_.product_name, failure, probe_);
  }

  // The lock is held elsewhere: that instance shows its window, this one ends.
  int second_start() {
    platform::log_err("[SHELL] " + shell::already_running_text(*data_dir_));
    auto raised = shell::ask_running_instance_to_raise(*data_dir_);
    if (raised) {
      platform::log_out("[SHELL] the running window was brought to the front");
      return 0;
    }
    platform::log_err("[SHELL] " + raised.error());
    // Its dialog, brought to the front, says why; a second one would say less.
    if (raised.error_kind() == ErrorKind::instance_failed) return 101;
    show_failure({"Pellomar уже запущен",
                  fmt::format("Программа уже работает с папкой данных {}, но её окно не отвечает.\n"
                              "Дождитесь, пока оно откроется, или закройте программу и запустите её снова.",
                              data_dir_->string())});
    return 1;
  }

  // A second start asked for this window: false when this start failed (its
  // dialog comes to the front instead).
  bool raise_window() {
    if (failed_) {
      shell::raise_start_failure();
      return false;
    }
    // Not made or not shown yet: it is shown when the set-up step is done.
    if (!window_handle_ || !window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return true;
    window_handle_->show();
    window_handle_->unminimize();
    window_handle_->set_focus();
    return true;
  }

  void create_view() {
    GOwned<WebKitWebsiteDataManager> data;
    if (data_dir_) {
      // localStorage lives here and so persists from one run to the next.
      const auto web = *data_dir_ / "webdata";
      // WebKit drops a store it cannot write: it is never opened without room.
      if (auto failure = shell::check_web_data(web)) {
        platform::log_err("[SHELL] the page's store cannot take writes: " + failure->details);
        fail_start(*failure);
      }
      for (const auto& line : shell::keep_store_copies(web)) platform::log_err("[SHELL] " + line);
      data.reset(webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory",
                                                 (web / "cache").c_str(), nullptr));
    } else {
      data.reset(webkit_website_data_manager_new_ephemeral());
    }
    GOwned<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
    mark("context");
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    shell::register_asset_scheme(context.get(), *config_.assets, runtime_);

    GOwned<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(&GtkApp::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannel, nullptr);
    token_ = shell::random_token();
    nlohmann::json boot = {{"transport", "webkit"},
                           {"channel", kChannel},
                           {"token", token_},
                           {"origin", shell::kAppOrigin},
                           {"settings", shell::page_settings(config_, settings_)}};
    const std::string origin_pattern = std::string(shell::kAppOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    GOwned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(shell::bridge_script(boot).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());

    GOwned<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), probe_ && probe_->echo_console());
    disable_hidden_page_throttling(settings.get());
    // Painted in software, without compositing layers: the page is a flat
    // document of small canvases, and each composited layer's tiles cost the
    // web process far more memory than they save in painting (measured with
    // 20 live mini charts: 423 MB PSS composited, 143 MB not).
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                         content.get(), "settings", settings.get(), nullptr));
    // The page reads the exchanges' public data itself; their answers need
    // not carry CORS headers for our origin.
    const auto allowlist = shell::cors_allowlist(settings_);
    std::vector<const char*> patterns;
    for (const auto& p : allowlist) patterns.push_back(p.c_str());
    patterns.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(view_, patterns.data());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkApp::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkApp::on_web_process_terminated), this);
  }

  // The page's timers must keep their pace while the window is minimised.
  static void disable_hidden_page_throttling(WebKitSettings* settings) {
    GOwned<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features.get(), i);
      if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
        webkit_settings_set_feature_enabled(settings, f, FALSE);
        found = true;
      }
    }
    if (!found) platform::log_err("[SHELL] this WebKit cannot switch off hidden-page timer throttling");
  }

  void create_window() {
    const auto& wc = config_.main_window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, wc.title.c_str());
    gtk_window_set_default_size(window_, wc.width, wc.height);
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (config_.icon) {
      GOwned<GdkPixbuf> icon(gdk_pixbuf_new_from_data(config_.icon->data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                      config::kIconSize, config::kIconSize, config::kIconSize * 4,
                                                      nullptr, nullptr));
      gtk_window_set_icon(window_, icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    window_handle_ = std::make_shared<shell::GtkMainWindow>(window_);
    shown_.store(window_handle_.get());
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkApp::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkApp::on_destroy), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&GtkApp::on_active), this);
    webkit_web_view_load_uri(view_, (std::string(shell::kAppOrigin) + "/" + wc.content).c_str());
    mark("load_uri");
  }

  void open(const std::string& url, std::shared_ptr<Reply> reply) {
    // g_app_info reports a missing browser as an error, unlike gtk_show_uri.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer p) {
          std::unique_ptr<std::shared_ptr<Reply>> reply(static_cast<std::shared_ptr<Reply>*>(p));
          GError* error = nullptr;
          const bool launched = g_app_info_launch_default_for_uri_finish(result, &error);
          GOwned<GError, g_error_free> failure(error);
          if (launched) (*reply)->resolve(nullptr);
          else (*reply)->reject(failure ? failure->message : "the default browser could not be started");
        },
        new std::shared_ptr<Reply>(std::move(reply)));
  }

  // ---- the page's calls

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<GtkApp*>(self)->message(value, reply);
    return TRUE;
  }

  void message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Only the app's own page in the top frame knows the token; the raw
    // channel is also visible to sub-frames, whose messages end here.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    const std::string origin = std::string(shell::kAppOrigin) + "/";
    std::optional<BridgeCall> call;
    shell::CallHeader seen;
    std::string error;
    if (uri && std::string_view(uri).substr(0, origin.size()) == origin && jsc_value_is_string(value)) {
      GOwned<char, wipe_and_free> text(jsc_value_to_string(value));
      call = shell::parse_call(text ? text.get() : "", false, error, &seen);
    }
    // What the parse and the command left on this stack may hold a password.
    struct StackWipe {
      ~StackWipe() { platform::wipe_stack(); }
    } stack_wipe;
    // The token first: a sender without it learns nothing of why its message failed.
    if (!seen.token || !shell::same_secret(*seen.token, token_)) {
      refusals_.refused("a message from outside the app's page");
      webkit_script_message_reply_return_error_message(reply, "refused");
      return;
    }
    if (!call) {
      refusals_.refused(error);
      webkit_script_message_reply_return_error_message(reply, error.c_str());
      return;
    }
    if (probe_ && !probe_started_) mark("call " + call->cmd);
    auto answer = std::make_shared<WebKitReply>(reply, jsc_value_get_context(value), events_, [this] { flush(); });
    try {
      router_.handle(std::move(*call), events_, answer);
    } catch (const std::exception& e) {
      // Nothing a page sends may end the program.
      platform::log_err(fmt::format("[SHELL] a bridge call failed: {}", e.what()));
      answer->reject(fmt::format("the call failed: {}", e.what()));
    }
  }

  // ---- navigation: the view never leaves the app's origin

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell::is_app_address(address)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Main frame and sub-frames alike are refused; an outside address the
    // user clicked, or asked to open in a new window, goes to the browser.
    bool user_asked = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                      (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       webkit_navigation_action_is_user_gesture(action));
    if (user_asked && !shell::is_app_address(address) && shell::may_open_externally(address))
      static_cast<GtkApp*>(self)->open(address, std::make_shared<LoggedReply>());
    return TRUE;
  }

  // No new web view is ever made, so none can get the bridge.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->probe_) {
      static const char* const names[] = {"load_started", "load_redirected", "load_committed", "load_finished"};
      mark(names[event]);
    }
    // A new document has no listeners yet: hold events until it says so.
    if (event == WEBKIT_LOAD_COMMITTED) app->events_->set_ready(false);
    if (event == WEBKIT_LOAD_FINISHED && app->probe_ && !app->probe_started_) {
      app->probe_started_ = true;
      app->run_probe();
    }
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    platform::log_err(fmt::format("[SHELL] the page's process ended ({}); reloading",
                                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory"));
    webkit_web_view_reload(view);
  }

  void run_probe() {
    std::string script = probe_->page_script();
    if (script.empty()) return;
    webkit_web_view_call_async_javascript_function(
        view_, script.c_str(), -1, nullptr, nullptr, "pellomar-probe.js", nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GOwned<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
          GOwned<GError, g_error_free> failure(error);
          auto* app = static_cast<GtkApp*>(self);
          if (!value) {
            app->probe_->report(nlohmann::json({{"error", failure ? failure->message : "failed"}}).dump());
            return;
          }
          GOwned<char, g_free> text(jsc_value_to_json(value.get(), 0));
          app->probe_->report(text ? text.get() : "null");
        },
        this);
  }

  // ---- events: one script call carries every waiting event, with the next
  // frame or, for live candles alone, the next gathering period

  // One delivery timer at most: a wake that comes sooner replaces it, one
  // that comes later waits for it (every timer of its own would bring a
  // delivery of its own, a few events each).
  void schedule_flush(guint ms) {
    const gint64 due = g_get_monotonic_time() + gint64{ms} * 1000;
    if (flush_timer_ && flush_due_ <= due) return;
    if (flush_timer_) g_source_remove(flush_timer_);
    flush_due_ = due;
    flush_timer_ = g_timeout_add(ms, &GtkApp::on_flush, this);
  }

  static gboolean on_flush(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->flush_timer_ = 0;
    app->flush();
    return G_SOURCE_REMOVE;
  }

  void flush() {
    if (delivering_ || !view_) return;  // the running delivery flushes again when done
    auto frames = events_->take(kBatchMax);
    if (frames.empty()) return;
    // Taken before its time (a reply waits): the timer has nothing left to bring.
    if (flush_timer_ && events_->size() == 0) {
      g_source_remove(flush_timer_);
      flush_timer_ = 0;
    }
    std::string batch = "[";
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (i) batch += ',';
      batch += frames[i];
    }
    batch += ']';
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "batch", "s", batch.c_str());
    delivering_ = true;
    // The batch is an argument, a JSON text the bridge parses: no event text
    // is ever pasted into script. The call does not take the floating
    // reference of its arguments: held here and dropped after it, or every
    // delivery's batch stays in memory for good.
    GOwned<GVariant, g_variant_unref> arguments(g_variant_ref_sink(g_variant_dict_end(&args)));
    webkit_web_view_call_async_javascript_function(
        view_, "window.__pellomarDeliver(batch);", -1, arguments.get(), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
          auto* app = static_cast<GtkApp*>(self);
          GError* error = nullptr;
          // The delivery's return value is not used.
          GOwned<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
          GOwned<GError, g_error_free> failure(error);
          if (failure) platform::log_err(fmt::format("[SHELL] events could not be delivered: {}", failure->message));
          app->delivering_ = false;
          // Replies that wait for events not yet sent take them now; else
          // what came meanwhile, or did not fit, goes at its own pace.
          if (app->events_->delivered()) app->flush();
          else if (app->events_->size() > 0) app->events_->rearm();
        },
        this);
  }

  // ---- the window's own events

  // Asked to close (the title bar, Alt+F4): the page first saves what still
  // waits out a delay, then the window goes; a page that does not answer
  // within kCloseWaitMs, or a second request, closes it anyway.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->closing_ || !app->view_) return FALSE;
    app->closing_ = true;
    webkit_web_view_call_async_javascript_function(
        app->view_,
        "if (typeof window.__pellomarBeforeClose === 'function') await window.__pellomarBeforeClose(); return true;", -1,
        nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GOwned<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
          GOwned<GError, g_error_free> failure(error);
          if (failure) platform::log_err(fmt::format("[SHELL] the page did not save before closing: {}", failure->message));
          static_cast<GtkApp*>(self)->finish_close();
        },
        app);
    g_timeout_add(kCloseWaitMs,
                  [](gpointer self) -> gboolean {
                    static_cast<GtkApp*>(self)->finish_close();
                    return G_SOURCE_REMOVE;
                  },
                  app);
    return TRUE;
  }
  void finish_close() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->window_ = nullptr;
    gtk_main_quit();
  }
  static void on_active(GObject* window, GParamSpec*, gpointer self) {
    static_cast<GtkApp*>(self)->events_->set_focus(gtk_window_is_active(GTK_WINDOW(window)));
  }

  const config::AppConfig& config_;
  ShellHooks hooks_;
  config::Settings settings_;
  std::optional<std::filesystem::path> data_dir_;
  shell::InstanceLock lock_;
  shell::RaiseListener raise_listener_;
  shell::ManagedState state_;
  std::shared_ptr<shell::EventQueue> events_ = std::make_shared<shell::EventQueue>(20000);
  shell::ShellProbe* probe_ = shell::shell_probe();
  shell::BridgeRouter router_;
  Runtime runtime_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::shared_ptr<shell::GtkMainWindow> window_handle_;
  std::atomic<shell::GtkMainWindow*> shown_{nullptr};  // read from any thread; lives as long as the process
  bool delivering_ = false;
  guint flush_timer_ = 0;  // the pending delivery timer, if any, and when it fires
  gint64 flush_due_ = 0;
  bool closing_ = false;  // the page is saving before the window closes
  shell::RefusalLog refusals_{[](const std::string& line) { platform::log_err(line); }};
  bool probe_started_ = false;
  bool failed_ = false;
};

}  // namespace

int run_shell(const config::AppConfig& config, ShellHooks hooks) {
  mark("shell");
  // X11 everywhere: window position, keep-above, minimised state and screen
  // capture behave alike under XWayland too.
  gdk_set_allowed_backends("x11");
  // The page is painted in software (see create_view), so WebKit's DMA-BUF
  // renderer brings nothing, and checking for it initialises Mesa's EGL (some
  // 0.25 s of loading and setting up software GL) on the main thread before
  // the page's processes are even started. Without it that set-up is left to
  // later, when the processes start alongside. Set before GTK and WebKit read
  // it; the page's processes inherit it.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  g_set_prgname("pellomar");
  g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    platform::log_err("[SHELL] cannot open the X11 display");
    return 1;
  }
  mark("gtk_init");
  shell::bind_main_thread();
  // Never torn down: the tasks end with the process.
  auto* app = new GtkApp(config, std::move(hooks));
  int code = app->run();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace pellomar
