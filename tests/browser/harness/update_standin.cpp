// A new program for the update tests: served as the installer, put in place
// of the test host's copy by the restart script and started by it. It notes
// each start in "<its own path>.started" (one line with its process id), so a
// test sees that the replaced file is the one that ran, then ends.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

int main() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::ofstream out(std::string(self) + ".started", std::ios::app);
  out << ::getpid() << '\n';
  return out ? 0 : 1;
}
