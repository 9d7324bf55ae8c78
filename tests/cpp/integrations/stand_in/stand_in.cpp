// Stands in for the program in the update test: when started, it leaves
// "<its own path>.started" holding its process id, and ends.
#include <unistd.h>

#include <fstream>
#include <string>

int main(int, char** argv) {
  std::ofstream(std::string(argv[0]) + ".started") << ::getpid() << "\n";
  return 0;
}
