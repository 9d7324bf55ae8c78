#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <glib.h>

#include "cpp/support/temp_dir.hpp"
#include "platform/paths.hpp"
#include "shell/running_instance.hpp"

namespace pellomar::shell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the main loop (where the listener answers) until `done` is ready.
template <class T>
bool iterate_until(std::future<T>& done, Clock::duration limit = 30s) {
  const auto until = Clock::now() + limit;
  while (done.wait_for(0s) != std::future_status::ready) {
    if (Clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A data folder whose path is far longer than a socket's address may be.
TEST(RunningInstance, ADeepDataFolderStillGetsRaised) {
  test::TempDir temp;
  fs::path dir = temp.path();
  while (dir.string().size() < 160) dir /= "a-rather-long-folder-name";
  ASSERT_FALSE(platform::create_private_dir(dir));
  int raised = 0;
  RaiseListener listener;
  auto listening = listener.listen(dir, [&] { ++raised; return true; });
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_LT(instance_socket_path(dir).string().size(), sizeof(sockaddr_un::sun_path));
  auto asked = std::async(std::launch::async, [&] { return ask_running_instance_to_raise(dir); });
  ASSERT_TRUE(iterate_until(asked));
  auto answer = asked.get();
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_EQ(raised, 1);
  // Another folder is another instance: nobody listens for it.
  EXPECT_FALSE(ask_running_instance_to_raise(temp.path()));
}

// A burst of second starts brings the window up once per 250 ms at most;
// each of them is still answered.
TEST(RunningInstance, KnocksRaiseTheWindowAtMostOncePer250Ms) {
  test::TempDir temp;
  int raised = 0;
  RaiseListener listener;
  ASSERT_TRUE(listener.listen(temp.path(), [&] { ++raised; return true; }));
  const auto start = Clock::now();
  auto knocks = std::async(std::launch::async, [&] {
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += ask_running_instance_to_raise(temp.path()) ? 1 : 0;
    return answered;
  });
  ASSERT_TRUE(iterate_until(knocks));
  const auto took = Clock::now() - start;
  EXPECT_EQ(knocks.get(), 20);
  EXPECT_GE(raised, 1);
  EXPECT_LE(raised, 1 + static_cast<int>(took / 250ms)) << raised << " raises in " << (took / 1ms) << " ms";
}

// An instance that holds the socket but never answers (hung, or its backlog
// full) keeps a second start waiting 3 s at most.
TEST(RunningInstance, ASilentInstanceIsGivenUpOn) {
  test::TempDir temp;
  const fs::path path = instance_socket_path(temp.path());
  fs::create_directories(path.parent_path());
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  // Fill its backlog: a blocking connect would now wait for ever.
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(c);
      break;
    }
    waiting.push_back(c);
  }
  auto answer = std::make_shared<std::promise<std::string>>();
  auto done = answer->get_future();
  const auto start = Clock::now();
  std::thread([answer, dir = temp.path()] {
    auto r = ask_running_instance_to_raise(dir);
    answer->set_value(r ? "raised" : r.error());
  }).detach();
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the second start still waits";
  EXPECT_NE(done.get(), "raised");
  EXPECT_LT(Clock::now() - start, 15s);
  for (int c : waiting) ::close(c);
  ::close(server);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace pellomar::shell
