// A console program for the program commands' tests.
//   eco_programa                      copies its input to its output line by
//                                     line, as received, until the end of
//                                     input or a line "SAI ERR|OUT", which
//                                     writes ERR to standard error, then OUT
//                                     to standard output (each with a line
//                                     end, when not empty) and ends
//   eco_programa --espera MS ARQUIVO  waits MS milliseconds, then creates
//                                     ARQUIVO and ends
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void put(std::FILE* f, const std::string& text) {
  if (text.empty()) return;
  std::fputs((text + "\n").c_str(), f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--espera") == 0) {
    ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    std::FILE* f = std::fopen(argv[3], "w");
    return f && std::fclose(f) == 0 ? 0 : 1;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string text = line;
    if (text.rfind("SAI ", 0) == 0) {
      text = text.substr(4, text.find_last_not_of("\r\n") - 3);
      size_t bar = text.find('|');
      put(stderr, text.substr(0, bar));
      put(stdout, bar == std::string::npos ? std::string() : text.substr(bar + 1));
      return 0;
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  return 0;
}
