// Ondila's other data files on any input: the first byte chooses what the
// rest is. 0: an exceptions file, 1: an abbreviations file, 2: a diphone
// list, each followed by a fixed text through every stage; 3: a voice file
// for our diphone renderer, which then renders fixed lines with it. Nothing
// may read or write outside its buffers, recurse without end or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ondila/mbrola.h"
#include "ondila/uttsExcessoes.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"
#include "ondila/vozdifones.h"

namespace {

std::string scratch;
std::string data;
int voiceFiles = 0;

void loadShipped() {
  ondila::ondilaLoadRules(data + "portug.nrl");
  ondila::ondilaLoadExceptions(data + "portug.exc");
  ondila::ondilaLoadAbbreviations(data + "portug.abr");
  ondila::ondilaLoadProsody(data + "portug.pro");
  ondila::ondilaLoadDiphones(data + "portug.dfn");
}

void frontEnd() {
  const std::string text = "Sr. Jo\xE3o e a Dra. Ana: casas, \xF4nibus e 12 v\xED" "deos. Voc\xEA vem? Sim, claro!";
  ondila::ondilaBuildPho(ondila::ondilaWordsToPhonemes(ondila::ondilaAssignPatterns(
                             ondila::ondilaTokenize(ondila::ondilaNormalize(text)))),
                         1.0, 1.0);
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
  std::ofstream(scratch + name, std::ios::binary | std::ios::trunc) << bytes;
  return scratch + name;
}

// A voice the decoder accepts is rendered from a file of its own: the
// renderer keeps the voice it opened last by its path.
void renderWith(const std::string& bytes) {
  ondila::DiphoneVoice voice;
  if (!ondila::decodeVoice(bytes, voice)) return;
  const std::string path = writeScratch("v" + std::to_string(++voiceFiles) + ".odv", bytes);
  auto renderer = mbrola::newRenderer();
  if (renderer->init(path) == 0) {
    renderer->setNoError(1);
    std::string lines;
    for (const auto& [name, unit] : voice) {
      const size_t dash = name.find('-');
      if (dash == std::string::npos || lines.size() > 2000) continue;
      lines += name.substr(0, dash) + " 80 50 120\n" + name.substr(dash + 1) + " 120 20 90 80 200\n";
    }
    renderer->write(lines + "_ 50\n");
    renderer->flush();
    int16_t out[4096];
    while (renderer->read(out, 4096) > 0) {
    }
  }
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_ondiladados-XXXXXX";
  scratch = std::string(mkdtemp(tmpl)) + "/";
  data = std::string(FALMIRA_BUILD_DIR_PATH) + "/ondilatts/";
  loadShipped();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
      ondila::ondilaLoadExceptions(writeScratch("e.exc", rest));
      frontEnd();
      ondila::ondilaLoadExceptions(data + "portug.exc");
      break;
    case 1:
      ondila::ondilaLoadAbbreviations(writeScratch("a.abr", rest));
      frontEnd();
      ondila::ondilaLoadAbbreviations(data + "portug.abr");
      break;
    case 2:
      ondila::ondilaLoadDiphones(writeScratch("d.dfn", rest));
      frontEnd();
      ondila::ondilaLoadDiphones(data + "portug.dfn");
      break;
    default:
      renderWith(rest);
      break;
  }
  return 0;
}
