// The "new build" that the end-to-end test releases: it records that it was started, as
// <argv[0]>.started with its argument count.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string path = std::string(argv[0]) + ".started";
  const std::string tmp = path + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "argc=%d\n", argc);
  std::fclose(out);
  return std::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 1;
}
