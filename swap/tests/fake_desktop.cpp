// A stand-in for the desktop program: records how it was started in <argv[0]>.started.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Writes its argument count, inherited descriptors, working directory and the TALVEX_FAKE_MARK
// variable to a file named after argv[0], so that a launch can be checked from outside.
int main(int argc, char** argv) {
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      // The descriptor that opendir itself holds is left out, since it was not inherited.
      if (fd > 2 && fd != own) fds += std::to_string(fd) + " ";
    }
    closedir(dir);
  }
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  const char* mark = std::getenv("TALVEX_FAKE_MARK");

  const std::string path = std::string(argv[0]) + ".started";
  const std::string tmp = path + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "argc=%d\nfds=%s\ncwd=%s\nmark=%s\n", argc, fds.c_str(), cwd, mark ? mark : "");
  std::fclose(out);
  // Renaming last means that whoever waits for the .started file finds it complete.
  return std::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 1;
}
