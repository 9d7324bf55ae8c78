// A data folder the program cannot write: on a file system that turned
// read-only (as ext4 does after a disk error), or under a parent the account
// may not write. Each case runs in a child process: the read-only one in a
// mount namespace of its own, so the mount goes with the child.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/start_failure_text.hpp"
#include "cpp/support/temp_dir.hpp"
#include "platform/paths.hpp"
#include "shell/instance_lock.hpp"

namespace pellomar {
namespace {
namespace fs = std::filesystem;

// Runs `body` in a child; its lines of report come back. Exit code 77: the
// child could not set up its case (no mount namespace here).
struct ChildRun {
  int code = -1;
  std::string report;
};
ChildRun in_child(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string report = body();
    if (report == "skip") ::_exit(77);
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  ChildRun run;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A tmpfs at `at` holding the data folder with its lock and journal, then
// made read-only; "skip" when this machine allows no private mount.
bool read_only_folder(const fs::path& at) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
  fs::create_directories(at / "com.dorvik.pellomar.app");
  std::ofstream(at / "com.dorvik.pellomar.app" / "instance.lock");
  return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

TEST(DataFolderStart, AReadOnlyFolderTakesItsLockAndIsSaidReadOnly) {
  test::TempDir tmp;
  const fs::path at = tmp / "share";
  fs::create_directories(at);
  const auto run = in_child([&]() -> std::string {
    if (!read_only_folder(at)) return "skip";
    const fs::path dir = at / "com.dorvik.pellomar.app";
    std::string report;
    shell::InstanceLock lock;
    auto locked = lock.acquire(dir);
    report += locked ? (*locked ? "locked\n" : "held\n") : "lock failed: " + locked.error() + "\n";
    // The journal cannot be prepared there: the dialog says why.
    const auto failure = explain_setup_failure(dir, Error{"attempt to write a readonly database", ErrorKind::read_only});
    report += failure.details + "\n";
    // A folder that is not there cannot be made: named, with the reason.
    fs::path failed_at;
    const auto ec = platform::create_private_dir(at / "other" / "app", &failed_at);
    report += failed_at.string() + "\n";
    report += shell::data_folder_failure(at / "other" / "app", failed_at, ec).details + "\n";
    return report;
  });
  if (run.code == 77) GTEST_SKIP() << "no private mount here";
  ASSERT_EQ(run.code, 0) << run.report;
  std::istringstream lines(run.report);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "locked");
  EXPECT_NE(run.report.find("attempt to write a readonly database\nФайл: " + (at / "com.dorvik.pellomar.app").string() +
                            "/diary.db\n\nПапка " + (at / "com.dorvik.pellomar.app").string() +
                            " находится на файловой системе, доступной только для чтения (read-only file system)."),
            std::string::npos)
      << run.report;
  EXPECT_NE(run.report.find((at / "other").string() + "\nНе удалось создать папку " + (at / "other").string() +
                            ": Read-only file system\n\nПапка " + at.string() +
                            " находится на файловой системе, доступной только для чтения"),
            std::string::npos)
      << run.report;
}

// A home whose account cannot make the data folder: the folder and the
// parent's refusal are named, not the missing folder's "No such file".
TEST(DataFolderStart, AFolderThatCannotBeMadeIsNamedWithTheCause) {
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".local");
  // Readable on the way down, writable by its owner only (the test's user).
  for (const auto& d : {tmp.path(), home, home / ".local"})
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  const auto run = in_child([&]() -> std::string {
    // As root every folder is writable: take an ordinary user's place.
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      return "skip";
    const fs::path dir = home / ".local" / "share" / "com.dorvik.pellomar.app";
    fs::path failed_at;
    const auto ec = platform::create_private_dir(dir, &failed_at);
    return failed_at.string() + "\n" + shell::data_folder_failure(dir, failed_at, ec).details;
  });
  if (run.code == 77) GTEST_SKIP() << "cannot take another user's place";
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.report, (home / ".local" / "share").string() + "\nНе удалось создать папку " +
                            (home / ".local" / "share").string() +
                            ": Permission denied\n\nУчётной записи нельзя создавать папки в " +
                            (home / ".local").string() +
                            ". Разрешите ей запись туда (или задайте XDG_DATA_HOME с папкой, в которую ей можно "
                            "писать) и запустите программу снова.");
}

}  // namespace
}  // namespace pellomar
