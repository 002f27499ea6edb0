/*
 * Holds the exceptions as a word list loaded from a file, sorted and searched by binary search; a
 * word that is not found is retried with final S and M letters stripped one by one.
 */
#include "ondila/uttsExcessoes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ondila/uttsInic.h"
#include "platform/text1252.h"

namespace ondila {

namespace {

constexpr size_t kMaxExceptions = 15000;

struct PalavraAlias {
  std::string word;
  std::string respelling;
};

std::vector<PalavraAlias> exceptions;

const PalavraAlias* lookUp(const std::string& word) {
  auto it = std::lower_bound(exceptions.begin(), exceptions.end(), word,
                             [](const PalavraAlias& e, const std::string& w) { return e.word < w; });
  return it != exceptions.end() && it->word == word ? &*it : nullptr;
}

}  // namespace

bool ondilaLoadExceptions(const std::string& fileName) {
  std::vector<std::string> lines;
  exceptions.clear();
  if (!platform::readTextLines(fileName, lines)) return false;
  for (std::string line : lines) {
    // At most kMaxExceptions entries are read; later lines are ignored.
    if (exceptions.size() >= kMaxExceptions) break;
    line = upperText(line);
    if (trimText(line).empty()) continue;
    if (line.find('|') == std::string::npos) line += "|=|";
    const size_t eq = line.find('=');
    const size_t bar = line.find('|', eq + 1);
    // A line "WORD=RESPELLING|..." gives WORD and RESPELLING, both trimmed; text after the bar is
    // dropped.
    exceptions.push_back({trimText(line.substr(0, eq)), trimText(line.substr(eq + 1, bar - eq - 1))});
  }
  // The sort is stable, so among duplicate words the first one listed stays first and is the one
  // lookUp finds.
  std::stable_sort(exceptions.begin(), exceptions.end(),
                   [](const PalavraAlias& a, const PalavraAlias& b) { return a.word < b.word; });
  return true;
}

void ondilaFindException(std::string& word) {
  std::string stem = word;
  std::string stripped;
  while (!stem.empty()) {
    if (const PalavraAlias* e = lookUp(stem)) {
      word = e->respelling + stripped;
      return;
    }
    // Example: with ABCS unlisted and ABC listed as X, the word becomes XS.
    if (stem.back() != 'S' && stem.back() != 'M') return;
    stripped.insert(stripped.begin(), stem.back());
    stem.pop_back();
  }
}

}  // namespace ondila
