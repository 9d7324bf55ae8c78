#pragma once
// A desktop of our own for tests: an Xvfb display and a private D-Bus session
// bus (no activatable services), with a dunst notification server that tests
// start and stop, and on request a thread that runs the default main context
// as the window's main loop does in the program (bus signals are delivered
// there; tests that drive GTK themselves run that context on their own).
// The environment of this process points at them, so the
// code under test finds them as it would on a real desktop.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "cpp/support/temp_dir.hpp"

namespace pellomar::test {

// A child process, ended (by its own pid) with the object.
class Child {
 public:
  // `report`: the child gets the write end of a pipe as fd 3; what it writes
  // there up to the first line break comes back from `first_line()`.
  explicit Child(std::vector<std::string> argv, bool report = false) {
    int fds[2] = {-1, -1};
    if (report && ::pipe(fds) != 0) return;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Dies with the test process, even one that crashed.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null_in = ::open("/dev/null", O_RDONLY), null_out = ::open("/dev/null", O_WRONLY);
      ::dup2(null_in, 0);
      ::dup2(null_out, 1);
      ::dup2(null_out, 2);
      if (report) ::dup2(fds[1], 3);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (report) {
      ::close(fds[1]);
      read_fd_ = fds[0];
    }
  }
  ~Child() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string first_line() {
    std::string out;
    char c;
    while (read_fd_ >= 0 && ::read(read_fd_, &c, 1) == 1 && c != '\n') out += c;
    return out;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

// Runs a command to its end; its exit code and standard output.
inline int run_command(const std::string& command, std::string* output = nullptr) {
  std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DesktopSession {
 public:
  // The one session of this test process, started on first use.
  static DesktopSession& get() {
    static DesktopSession session;
    return session;
  }
  bool ready() const { return !display_.empty() && !bus_.empty(); }
  const std::string& display() const { return display_; }

  // `markup`: whether the server interprets markup in bodies (and says so).
  bool start_notification_server(bool markup) {
    if (dunst_ && dunst_->running() && markup == markup_) return true;
    stop_notification_server();
    markup_ = markup;
    const auto conf = dir_ / "dunstrc";
    std::ofstream(conf) << "[global]\nmarkup = " << (markup ? "full" : "no") << "\n";
    dunst_ = std::make_unique<Child>(std::vector<std::string>{"dunst", "-conf", conf.string()});
    return wait_until([] { return run_command("dunstctl is-paused") == 0; });
  }
  void stop_notification_server() {
    dunst_.reset();
    wait_until([] { return run_command("dunstctl is-paused") != 0; });
  }
  // Closes what is shown and returns the server's history (JSON text).
  std::string shown_notifications() {
    run_command("dunstctl close-all");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string out;
    run_command("dunstctl history", &out);
    return out;
  }

 private:
  DesktopSession() {
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, true);
    const std::string number = xvfb_->first_line();
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);

    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.path().string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_child_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string(),
                                 "--print-address=3"},
        true);
    bus_ = bus_child_->first_line();
    if (!bus_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
  }
  ~DesktopSession() {
    // GLib's session bus connection ends the process with SIGTERM when the
    // bus goes away; ours is about to.
    if (!bus_.empty())
      if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
      }
    if (!loop_) return;
    g_main_loop_quit(loop_);
    loop_thread_.join();
    g_main_loop_unref(loop_);
  }

 public:
  void run_main_loop_thread() {
    if (loop_) return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    loop_thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

 private:
  template <class F>
  static bool wait_until(F done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<Child> xvfb_, bus_child_, dunst_;
  std::string display_, bus_;
  bool markup_ = false;
  GMainLoop* loop_ = nullptr;
  std::thread loop_thread_;
};

}  // namespace pellomar::test
