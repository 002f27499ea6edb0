// Answers of the search service of any content, on any page: parsing never
// writes outside the page table, never takes more than a page, and every
// list line is made of the fields parsed for it.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "rolvista/rv_busca.h"
#include "rolvista/rv_main.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // parseResults writes its settings' defaults: keep them in a scratch folder.
  char dir[] = "/tmp/fuzz-parseresults-XXXXXX";
  if (::mkdtemp(dir)) {
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    ::setenv("FALMIRA_SYSCONFDIR", dir, 1);
  }
  return 0;
}

// The first two bytes choose the page size (0 ... 1100) and the next one the
// page (1 ... 4); the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int pageSize = (data[0] | data[1] << 8) % 1101;
  int page = data[2] % 4 + 1;
  std::string answer(reinterpret_cast<const char*>(data + 3), size - 3);
  rv_main::pageSize = pageSize;
  rv_main::currentPage = page;
  rv_main::pageStart = pageSize * page - (pageSize - 1);
  int n = rv_busca::parseResults(answer);
  if (n != rv_main::resultCount || n < 0 || n > pageSize || n > rv_busca::kTableSize) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    const auto& t = rv_busca::infoFilme;
    if (rv_busca::listLines[i] != t.title[i] + " - " + t.duration[i] + " - por " + t.author[i])
      __builtin_trap();
    if (t.views[i].find_first_of(". ") != std::string::npos) __builtin_trap();
  }
  return 0;
}
