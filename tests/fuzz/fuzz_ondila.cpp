// Ondila on any input: the first byte chooses what the rest is. 0: a text
// through every stage with the installed data (normalization to phoneme
// lines); 1: phoneme lines rendered by our diphone renderer; 2: a rules file,
// then a fixed text; 3: a prosody file, then a fixed text. Nothing may read or
// write outside its buffers, recurse without end or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ondila/mbrola.h"
#include "ondila/uttsExcessoes.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"

namespace {

std::string scratch;
std::string data;
std::unique_ptr<mbrola::Synth> renderer;

void loadShipped() {
  ondila::ondilaLoadRules(data + "portug.nrl");
  ondila::ondilaLoadExceptions(data + "portug.exc");
  ondila::ondilaLoadAbbreviations(data + "portug.abr");
  ondila::ondilaLoadProsody(data + "portug.pro");
  ondila::ondilaLoadDiphones(data + "portug.dfn");
}

void frontEnd(const std::string& text) {
  ondila::ondilaBuildPho(ondila::ondilaWordsToPhonemes(ondila::ondilaAssignPatterns(
                             ondila::ondilaTokenize(ondila::ondilaNormalize(text)))),
                         1.2, 0.8);
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
  std::ofstream(scratch + name, std::ios::binary | std::ios::trunc) << bytes;
  return scratch + name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_ondila-XXXXXX";
  scratch = std::string(mkdtemp(tmpl)) + "/";
  data = std::string(FALMIRA_BUILD_DIR_PATH) + "/ondilatts/";
  loadShipped();
  renderer = mbrola::newRenderer();
  if (renderer->init(data + "br4") < 0) renderer.reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
      frontEnd(rest);
      break;
    case 1:
      if (renderer) {
        renderer->reset();
        renderer->setNoError(1);
        // Long lines are the renderer's to refuse; keep the run short.
        if (rest.size() < 2000 && renderer->write(rest) >= 0) {
          renderer->flush();
          int16_t out[4096];
          while (renderer->read(out, 4096) > 0) {
          }
        }
      }
      break;
    case 2:
      ondila::ondilaLoadRules(writeScratch("r.nrl", rest));
      frontEnd("Ol\xE1, mundo! S\xE3o 12.345 v\xED" "deos, 3\xAA vez? R$ 1,50...");
      ondila::ondilaLoadRules(data + "portug.nrl");
      break;
    default:
      ondila::ondilaLoadProsody(writeScratch("p.pro", rest));
      frontEnd("Bom dia. Voc\xEA vem? Sim, claro!");
      ondila::ondilaLoadProsody(data + "portug.pro");
      break;
  }
  return 0;
}
