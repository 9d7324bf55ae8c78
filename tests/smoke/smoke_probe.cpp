// The probe of pellomar-smoke, the window's test build: runs the page script
// named by PELLOMAR_PROBE_SCRIPT once the page has loaded, prints its result
// as one line "PELLOMAR_PROBE <json>", and offers the test commands plus
// test:close {delayMs}, test:iconify, test:hide, test:window_state, test:fill_disk and
// test:free_disk. The shipped program has none of this.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "shell/probe.hpp"
#include "shell/test_commands.hpp"

namespace pellomar::shell {
namespace {

// Writes `path` until the file system refuses more; returns the bytes written.
long long fill(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  long long total = 0;
  std::string block(1 << 16, 'f');
  for (std::size_t size : {std::size_t{1} << 16, std::size_t{4096}, std::size_t{1}})
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), size);
      if (n <= 0) break;
      total += n;
    }
  ::fsync(fd);
  ::close(fd);
  return total;
}

class SmokeProbe final : public ShellProbe {
 public:
  std::string page_script() override {
    const char* path = std::getenv("PELLOMAR_PROBE_SCRIPT");
    if (!path) return {};
    std::ifstream in(path);
    std::ostringstream s;
    // WebKit says the load finished before the page's modules have run:
    // the probe starts once the document's load event has fired.
    s << "await new Promise((done) => (document.readyState === 'complete' ? done()"
         " : addEventListener('load', () => done(), { once: true })));\n";
    s << in.rdbuf();
    return s.str();
  }
  void report(const std::string& result) override { std::cout << "PELLOMAR_PROBE " << result << std::endl; }
  // Wall-clock milliseconds, the clock the bench started the process by.
  void mark(const std::string& name) override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("PELLOMAR_MARK %.1f %s\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6, name.c_str());
    std::fflush(stdout);
  }
  void dialog_shown(const std::string& json) override { std::cout << "PELLOMAR_DIALOG " << json << std::endl; }
  bool handle(AppHandle& app, ProbeHost& host, const BridgeCall& call, std::shared_ptr<Reply> reply) override {
    if (call.cmd == "test:close") {
      auto args = nlohmann::json::parse(call.args, nullptr, false);
      host.close_main_window(args.is_object() ? args.value("delayMs", 0) : 0);
      reply->resolve(nullptr);
      return true;
    }
    if (call.cmd == "test:hide") {
      host.hide_main_window();
      reply->resolve(nullptr);
      return true;
    }
    if (call.cmd == "test:iconify") {
      host.iconify_main_window();
      reply->resolve(nullptr);
      return true;
    }
    // Fills the file system of the data folder (a small one the test mounted)
    // with one file, to the last byte it takes; test:free_disk removes it.
    if (call.cmd == "test:fill_disk" || call.cmd == "test:free_disk") {
      auto dir = app.app_data_dir();
      if (!dir) {
        reply->reject(dir.error());
        return true;
      }
      const auto filler = *dir / "filler";
      if (call.cmd == "test:free_disk") {
        std::error_code ec;
        std::filesystem::remove(filler, ec);
        reply->resolve(nullptr);
        return true;
      }
      reply->resolve(fill(filler));
      return true;
    }
    if (call.cmd == "test:window_state") {
      reply->resolve(nlohmann::json::parse(host.main_window_state()));
      return true;
    }
    return handle_test_command(app, call, std::move(reply));
  }
};

}  // namespace

ShellProbe* shell_probe() {
  static SmokeProbe probe;
  return &probe;
}

}  // namespace pellomar::shell
