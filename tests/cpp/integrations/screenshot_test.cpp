/*
 * Drives the screenshot and save commands against a real GTK window on an X display whose pixels
 * encode their own coordinates, so a captured PNG can be checked pixel by pixel for the part of
 * the window it kept. CaptureApp hands the commands that window as "main". While a command's
 * coroutine runs on the runtime, this thread pumps both the fake app's main-thread queue and GTK's
 * loop, since the command and the window need both. The Screenshot fixture initialises GTK once
 * per suite and skips its tests when no X display is ready. SaveScreenshot needs no display and
 * answers the save dialog from a script. The last test opens GTK's own file chooser and answers it
 * through the widget.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "cpp/alerts/desktop_session.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "integrations/screenshot.hpp"
#include "platform/save_dialog.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window under test: a real X window without decorations, whose pixels
// say where they are (red = x mod 256, green = y mod 256, blue = 77).
class PatternWindow final : public Window {
 public:
  // A popup window gets no frame from the window manager, and its default size is the pattern's
  // size, so the drawing area fills it and window pixel (x, y) shows red x mod 256 and green y mod
  // 256.
  PatternWindow(int x, int y, int w, int h) : width_(w), height_(h) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_POPUP));
    gtk_window_move(window_, x, y);
    gtk_window_set_default_size(window_, w, h);
    GtkWidget* area = gtk_drawing_area_new();
    // Unary plus turns the captureless lambda into the plain function pointer G_CALLBACK needs;
    // `this` comes back as the user data, and the destructor destroys the widget so the handler
    // cannot outlive the object.
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<PatternWindow*>(self)->paint(cr);
                       // Returning TRUE stops any later handler from drawing over the pattern.
                       return TRUE;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), area);
  }
  ~PatternWindow() override { gtk_widget_destroy(GTK_WIDGET(window_)); }
  // Each show is counted: pattern() shows the window once, so a second count can only come from
  // the command bringing it forward.
  bool show() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    ++shows;
    return true;
  }
  // The remaining window controls report success and an unminimised window without touching GTK.
  bool unminimize() override { return true; }
  bool set_focus() override { return true; }
  bool set_always_on_top(bool) override { return true; }
  bool is_minimized() override { return false; }
  bool is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  // With monitor_override set, its inner value is returned as is, so a test can make the monitor
  // unknown (an empty inner optional) or put it anywhere; otherwise GDK is asked for the monitor
  // of the realised window.
  Result<std::optional<PixelRect>> current_monitor() override {
    if (monitor_override) return *monitor_override;
    return platform::gdk_window_monitor(gtk_widget_get_window(GTK_WIDGET(window_)));
  }
  Result<PixelRect> outer_frame() override {
    return platform::gdk_window_frame(gtk_widget_get_window(GTK_WIDGET(window_)));
  }
  // An empty outer optional means "ask GDK"; an empty inner optional means "there is no current
  // monitor".
  std::optional<std::optional<PixelRect>> monitor_override;
  int shows = 0;
  int paints = 0;

 private:
  // Builds an RGB24 surface of the window's size and paints it at the origin; each pixel is one
  // native 32-bit word 0x00RRGGBB, so pixel (300, 10) becomes 0x2C0A4D (red 300 mod 256 = 44,
  // green 10, blue 77).
  void paint(cairo_t* cr) {
    ++paints;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        // The stride may exceed width × 4, so rows are addressed in bytes by the stride and
        // columns in 32-bit words.
        auto* p = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
        *p = (static_cast<std::uint32_t>(x % 256) << 16) | (static_cast<std::uint32_t>(y % 256) << 8) | 77u;
      }
    // Cairo must be told the pixels changed behind its back before the surface is used as a
    // source.
    cairo_surface_mark_dirty(s);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    // The source pattern set on cr holds its own reference, so dropping this one after painting is
    // enough.
    cairo_surface_destroy(s);
  }
  GtkWindow* window_;
  int width_, height_;
};

// The application of these tests: a FakeApp whose main window is real and
// whose main-thread queue this test thread runs, together with GTK's loop.
class CaptureApp final : public AppHandle {
 public:
  // Everything except the window lookup and the main-thread queue is delegated to the FakeApp;
  // events are dropped and no state is managed.
  const config::AppConfig& config() const override { return inner.config(); }
  const config::Settings& settings() const override { return inner.settings(); }
  Result<fs::path> app_data_dir() const override { return inner.app_data_dir(); }
  // Only the label "main" finds a window, and `main` may be null, which FailureTexts uses to make
  // the window missing.
  std::shared_ptr<Window> window(std::string_view label) override {
    return label == "main" ? main : nullptr;
  }
  bool window_shown(std::string_view) override { return true; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void run_on_main(std::function<void()> fn, int delay_ms) override { inner.run_on_main(std::move(fn), delay_ms); }
  AppState* state() override { return nullptr; }
  void manage(std::shared_ptr<AppState>) override {}
  Runtime& runtime() override { return inner.runtime(); }

  // Runs `task` on the runtime while this thread serves the main loop.
  CommandResult run(std::function<boost::asio::awaitable<CommandResult>()> task) {
    // The promise is shared with the coroutine so it can still be filled after this call has
    // returned on a timeout.
    auto result = std::make_shared<std::promise<CommandResult>>();
    auto done = result->get_future();
    inner.runtime().spawn([task, result]() -> boost::asio::awaitable<void> { result->set_value(co_await task()); });
    // After 10 seconds the loop gives up and the result becomes a "timed out" failure instead of a
    // hung test.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
      // The command posts work to the main thread, and showing and drawing the window are GTK
      // events handled on this same thread, so both queues must be pumped.
      inner.drain_main();
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return done.wait_for(0ms) == std::future_status::ready ? done.get() : CommandResult::failure("timed out");
  }

  FakeApp inner;
  std::shared_ptr<Window> main;
};

class Screenshot : public testing::Test {
 protected:
  // GTK is initialised once for the whole suite and only when a desktop session is ready; the x11
  // backend is forced before gtk_init_check, and its result decides whether SetUp skips.
  static void SetUpTestSuite() {
    if (!DesktopSession::get().ready()) return;
    gdk_set_allowed_backends("x11");
    gtk_ready = gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!gtk_ready) GTEST_SKIP() << "no X display";
    // The command writes its PNG under temp/tmp, which must exist first.
    fs::create_directories(temp / "tmp");
  }
  // Shows the pattern window and waits until the server has drawn it.
  std::shared_ptr<PatternWindow> pattern(int x, int y, int w, int h) {
    auto win = std::make_shared<PatternWindow>(x, y, w, h);
    win->show();
    // Until the window has painted, and a little longer for the server.
    for (int i = 0; i < 400 && win->paints == 0; ++i) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      std::this_thread::sleep_for(5ms);
    }
    // The first loop allows 400 × 5 ms = 2 s for the first paint; these 20 rounds add about 100 ms
    // for the server to show the pixels.
    for (int i = 0; i < 20; ++i) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      std::this_thread::sleep_for(5ms);
    }
    // gdk_display_sync waits until the X server has handled every request sent so far, so a
    // capture sees the drawn window.
    gdk_display_sync(gdk_display_get_default());
    // From here app.window("main") returns this window.
    app.main = win;
    return win;
  }
  // A 20 ms settle keeps the test quick; `with` is passed straight through, and only FailureTexts
  // supplies one.
  CommandResult capture(platform::ScreenCapture* with = nullptr) {
    integrations::ScreenshotOptions o;
    o.settle = 20ms;
    o.temp_dir = temp / "tmp";
    o.capture = with;
    // The options are copied into the task, and `this` keeps the fixture's app reachable while
    // run() waits for it.
    return app.run([this, o]() { return integrations::take_app_screenshot(app, o); });
  }

  static inline bool gtk_ready = false;
  CaptureApp app;
  TempDir temp;
};

TEST_F(Screenshot, CapturesTheWindowLessItsMargins) {
  auto win = pattern(100, 80, 400, 300);
  auto r = capture();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(win->shows, 2);  // brought forward by the command
  // The command's file has a fixed name in the temporary folder, so its path can be predicted
  // here.
  const fs::path path = temp / "tmp" / "pellomar_temp.png";
  EXPECT_EQ(r.value["tempPath"], path.string());

  // The data URL carries exactly the file's bytes.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(r.value["b64"], "data:image/png;base64," + platform::base64_encode(bytes));

  std::string error;
  auto png = platform::read_png(path, error);
  ASSERT_TRUE(png) << error;
  // 400 × 300 loses round(3.2) = 3 columns and round(2.4) = 2 rows a side.
  ASSERT_EQ(png->width, 394u);
  ASSERT_EQ(png->height, 296u);
  // Corners and centre of the PNG: PNG pixel (x, y) is window pixel (x + 3, y + 2), so PNG (393,
  // 295) is window (396, 297), red 396 mod 256 = 140 and green 297 mod 256 = 41.
  for (auto [x, y] : {std::pair{0u, 0u}, {393u, 0u}, {0u, 295u}, {200u, 150u}, {393u, 295u}}) {
    // Rows are width × 4 bytes of RGBA, and the row index is widened to size_t before the
    // multiply.
    const std::uint8_t* p = png->pixels.data() + (static_cast<std::size_t>(y) * png->width + x) * 4;
    EXPECT_EQ(p[0], (x + 3) % 256) << x << "," << y;
    EXPECT_EQ(p[1], (y + 2) % 256) << x << "," << y;
    EXPECT_EQ(p[2], 77) << x << "," << y;
    // The alpha channel must be fully opaque.
    EXPECT_EQ(p[3], 255) << x << "," << y;
  }
}

TEST_F(Screenshot, WindowHalfOffTheScreen) {
  // At x = -200 the window's columns 0–199 lie left of the screen, so the visible part is columns
  // 200–399 and rows 0–99, at screen rows 700–799.
  pattern(-200, 700, 400, 300);  // 200 × 100 visible on the 1280 × 800 screen
  auto r = capture();
  ASSERT_TRUE(r.ok) << r.error;
  std::string error;
  auto png = platform::read_png(temp / "tmp" / "pellomar_temp.png", error);
  ASSERT_TRUE(png) << error;
  // The margins come from the visible 200 × 100 part, not from the 400 × 300 window: 2 columns and
  // 1 row go a side.
  EXPECT_EQ(png->width, 200u - 2 * 2);
  EXPECT_EQ(png->height, 100u - 2 * 1);
  // The first kept column is window column 200 + 2, the first row row 1.
  auto frame = app.main->outer_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame, (PixelRect{-200, 700, 400, 300}));
  // The red of PNG pixel (0, 0) is (200 + 2) mod 256 = 202; its green is row 0 + 1 = 1.
  EXPECT_EQ(png->pixels[0], (200 + 2) % 256);
  EXPECT_EQ(png->pixels[1], 1);
}

TEST_F(Screenshot, FailureTexts) {
  auto win = pattern(10, 10, 100, 100);
  // An empty inner optional makes current_monitor report that there is none.
  win->monitor_override = std::optional<PixelRect>{};
  EXPECT_EQ(capture().error, "Текущий монитор не найден");
  // A monitor starting at x 5000 cannot match any monitor the capture lists.
  win->monitor_override = PixelRect{5000, 0, 1280, 800};
  EXPECT_EQ(capture().error, "Монитор окна не найден среди мониторов захвата");

  // It lists one 1280 × 800 monitor at the origin so the window's monitor is found, and the
  // failure then comes from capture itself; list_fails moves the failure to the listing.
  struct Broken final : platform::ScreenCapture {
    bool list_fails = false;
    bool monitors(std::vector<platform::CaptureMonitor>& out, std::string& error) override {
      if (list_fails) {
        error = "no screen";
        return false;
      }
      out = {platform::CaptureMonitor{0, 0, 1280u, 800u}};
      return true;
    }
    bool capture(const PixelRect&, platform::RgbaImage&, std::string& error) override {
      error = "grab refused";
      return false;
    }
  } broken;
  // The real monitor is used again, so only the capturer's own failures show.
  win->monitor_override.reset();
  // The capturer's error text follows the command's prefix unchanged.
  EXPECT_EQ(capture(&broken).error, "Ошибка захвата экрана: grab refused");
  broken.list_fails = true;
  EXPECT_EQ(capture(&broken).error, "Ошибка получения мониторов: no screen");

  // With no main window, window("main") returns null.
  app.main = nullptr;
  EXPECT_EQ(capture().error, "Главное окно не найдено");
}

// A dialog that answers as the test says.
struct ScriptedDialog final : platform::SaveDialog {
  // An empty answer stands for a cancelled dialog.
  std::optional<fs::path> answer;
  platform::SaveRequest seen;
  // The dialog answers synchronously inside ask and keeps the request so the test can inspect it.
  void ask(const platform::SaveRequest& r, std::function<void(std::optional<fs::path>)> done) override {
    seen = r;
    done(answer);
  }
};

class SaveScreenshot : public testing::Test {
 protected:
  // This file stands in for a capture; its text shows which bytes reach the target.
  void SetUp() override {
    fs::create_directories(temp / "tmp");
    std::ofstream(shot) << "second capture";
  }
  CommandResult save(const std::string& temp_path) {
    integrations::SaveOptions o;
    o.temp_dir = temp / "tmp";
    o.dialog = &dialog;
    auto result = std::make_shared<std::promise<CommandResult>>();
    auto done = result->get_future();
    // `&` captures the fixture and its app, which outlive the coroutine because save() waits for
    // the result before returning.
    app.runtime().spawn([&, o, temp_path, result]() -> boost::asio::awaitable<void> {
      result->set_value(co_await integrations::save_screenshot(app, o, temp_path));
    });
    while (done.wait_for(1ms) != std::future_status::ready) app.drain_main();
    return done.get();
  }
  FakeApp app;
  TempDir temp;
  // `shot` is declared after `temp`, so temp's folder exists by the time this path is built from
  // it.
  fs::path shot = temp / "tmp" / "pellomar_temp.png";
  ScriptedDialog dialog;
};

TEST_F(SaveScreenshot, CopiesOrCancels) {
  // With no answer set the dialog cancels, and the command still succeeds, with the value false.
  auto cancelled = save(shot.string());
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, false);
  EXPECT_EQ(dialog.seen.filter_name, "PNG Image");
  EXPECT_EQ(dialog.seen.extension, "png");
  // The suggested name must start with the expected prefix and have the length of a name carrying
  // a date and time stamp.
  EXPECT_EQ(dialog.seen.suggested_name.rfind("Pellomar_", 0), 0u);
  EXPECT_EQ(dialog.seen.suggested_name.size(), std::string("Pellomar_2026-12-14_05-07-09.png").size());

  const fs::path target = temp / "chosen.png";
  // An existing file at the target is overwritten by the copy.
  std::ofstream(target) << "an older file";
  dialog.answer = target;
  auto saved = save(shot.string());
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, true);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second capture");
  EXPECT_TRUE(fs::exists(shot));  // the temporary file stays
}

TEST_F(SaveScreenshot, Refusals) {
  dialog.answer = temp / "chosen.png";
  // Only the capture's own file may be copied.
  EXPECT_EQ(save("/etc/passwd").error, "Ошибка копирования: это не снимок окна");
  // The refusal comes before anything is written to the chosen target.
  EXPECT_FALSE(fs::exists(temp / "chosen.png"));
  // With the capture's own file gone, the copy itself fails and its reason follows the prefix.
  fs::remove(shot);
  EXPECT_EQ(save(shot.string()).error.rfind("Ошибка копирования: ", 0), 0u);
  // A folder that does not exist makes writing the target fail.
  dialog.answer = temp / "no such folder" / "x.png";
  // The capture is recreated so that only the target is wrong.
  std::ofstream(shot) << "x";
  EXPECT_EQ(save(shot.string()).error.rfind("Ошибка копирования: ", 0), 0u);
}

TEST_F(Screenshot, NativeSaveDialogOffersPngAndReturnsTheChoice) {
  ::setenv("GTK_USE_PORTAL", "0", 1);
  // The outer optional stays empty until the callback runs; the inner one is empty on cancel.
  std::optional<std::optional<fs::path>> answer;
  platform::native_save_dialog().ask({"PNG Image", "png", "Pellomar_2026-12-14_05-07-09.png"},
                                     [&](std::optional<fs::path> p) { answer = p; });
  GtkFileChooser* chooser = nullptr;
  // The search allows 400 × 5 ms = 2 s for the dialog to appear.
  for (int i = 0; i < 400 && !chooser; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
        chooser = GTK_FILE_CHOOSER(t->data);
    // gtk_window_list_toplevels returns a new list whose windows are not referenced, so only the
    // list itself is freed.
    g_list_free(tops);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(chooser) << "no dialog appeared";
  // The current name is returned as an allocated string, freed with g_free.
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "Pellomar_2026-12-14_05-07-09.png");
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_TRUE(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "PNG Image");
  const fs::path target = temp / "picked.png";
  // File, name and folder are all set, so whichever the chooser reads on accept leads to the
  // target.
  gtk_file_chooser_set_filename(chooser, target.c_str());
  gtk_file_chooser_set_current_name(chooser, "picked.png");
  gtk_file_chooser_set_current_folder(chooser, temp.path().c_str());
  // About 100 ms of events let the chooser take in the new folder before the response.
  for (int i = 0; i < 50; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(2ms);
  }
  // This emits the accept response as though the user pressed save, which makes the dialog call
  // back with its choice.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // The callback gets up to 200 × 5 ms = 1 s.
  for (int i = 0; i < 200 && !answer; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, target);
}

}  // namespace
}  // namespace pellomar::test
