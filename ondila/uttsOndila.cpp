#include "ondila/uttsOndila.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "ondila/mbrola.h"
#include "ondila/uttsExcessoes.h"
#include "ondila/uttsInic.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"
#include "platform/text1252.h"
#include "tradutor/fmwav.h"

namespace ondila {

namespace {

constexpr size_t kReadSamples = 64000;
constexpr size_t kBlockBytes = 64000;
constexpr size_t kMinimumBytes = 256;
constexpr uint32_t kRate = 16000;

struct Engine {
  std::unique_ptr<mbrola::Synth> synth;
  std::string databasePath;
  std::string outputFileName;
  std::FILE* file = nullptr;
  bool fileMode = false;
  double pitchFactor = 1.0;
  double durationFactor = 1.0;
  std::string errorText;
  std::vector<int16_t> readBuffer = std::vector<int16_t>(kReadSamples);
  std::vector<uint8_t> playBuffer;
};

Engine& engine() {
  static Engine e;
  return e;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xff);
}

void waveHeader(uint8_t* h, uint32_t dataSize) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, dataSize + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 1);
  put32(h + 24, kRate);
  put32(h + 28, kRate * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataSize);
}

void playBytes(const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> image(44 + n);
  waveHeader(image.data(), static_cast<uint32_t>(n));
  std::memcpy(image.data() + 44, bytes, n);
  fmwav::playWaveBuffer(image.data(), image.size());
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string orDefault(const std::string& name, const char* fallback) { return name.empty() ? fallback : name; }

// The synthesizer for the database: the installed MBROLA voice when the
// mbrola program can speak it, else our own voice in the family directory.
bool loadSynth(Engine& e, const std::string& database) {
  std::string registry;
  if (FmCrt::readRegistryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\TCTS\\Mbrola\\databases\\" + database, registry) &&
      exists(registry + "/" + database)) {
    e.databasePath = registry + "/" + database;
    e.synth = mbrola::load(e.databasePath);
    if (e.synth) return true;
  }
  e.databasePath = FmCrt::familyDirectory() + "/ondilatts/br4";
  e.synth = mbrola::load(e.databasePath);
  return e.synth != nullptr;
}

bool fail(Engine& e, const char* utf8) {
  e.errorText = platform::utf8ToAnsi(utf8);
  return false;
}

void closeFile(Engine& e) {
  if (e.file == nullptr) return;
  std::fclose(e.file);
  e.file = nullptr;
  // The header learns the size of what was written.
  std::FILE* f = std::fopen(e.outputFileName.c_str(), "r+b");
  if (f == nullptr) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  uint8_t header[44];
  waveHeader(header, static_cast<uint32_t>(size > 44 ? size - 44 : 0));
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, f);
  std::fclose(f);
}

std::vector<std::string> phonemeLines(const Engine& e, const std::string& text) {
  return ondilaBuildPho(ondilaWordsToPhonemes(ondilaAssignPatterns(ondilaTokenize(ondilaNormalize(text)))),
                        e.pitchFactor, e.durationFactor);
}

// Takes what the synthesizer has ready; false when the file write failed.
bool drain(Engine& e, size_t& collected) {
  bool ok = true;
  for (;;) {
    const int got = e.synth->read(e.readBuffer.data(), static_cast<int>(e.readBuffer.size()));
    if (got <= 0) break;
    const size_t bytes = static_cast<size_t>(got) * 2;
    const auto* data = reinterpret_cast<const uint8_t*>(e.readBuffer.data());
    if (e.fileMode) {
      ok &= std::fwrite(data, 1, bytes, e.file) == bytes;
      continue;
    }
    if (collected + bytes >= kBlockBytes && collected > 0) {
      playBytes(e.playBuffer.data(), collected);
      e.playBuffer.clear();
      collected = 0;
    }
    e.playBuffer.insert(e.playBuffer.end(), data, data + bytes);
    collected += bytes;
  }
  return ok;
}

}  // namespace

const std::string& ondilaErrorText() { return engine().errorText; }

void ondilaSetOutputFile(const std::string& fileName) { engine().outputFileName = fileName; }

void ondilaSetProsody(double pitchFactor, double durationFactor) {
  engine().pitchFactor = pitchFactor;
  engine().durationFactor = durationFactor;
}

bool ondilaOpen(const std::string& database, const std::string& rulesFile, const std::string& exceptionsFile,
                const std::string& abbreviationsFile, const std::string& prosodyFile,
                const std::string& diphonesFile) {
  Engine& e = engine();
  e.errorText.clear();
  if (e.synth) e.synth->close();
  e.synth.reset();
  if (!loadSynth(e, database)) return fail(e, "MBROLA não encontrado");
  if (e.synth->init(e.databasePath) < 0) {
    e.synth.reset();
    return fail(e, "Base de dados do MBROLA não aceita");
  }
  ondilaFreeRules();
  ondilaFreeDiphones();
  if (!ondilaLoadRules(orDefault(rulesFile, "portug.nrl")) ||
      !ondilaLoadExceptions(orDefault(exceptionsFile, "portug.exc"))) {
    return fail(e, "Erro na base de dados de português");
  }
  if (!ondilaLoadAbbreviations(orDefault(abbreviationsFile, "portug.abr"))) {
    return fail(e, "Erro no arquivo de abreviaturas");
  }
  if (!ondilaLoadProsody(orDefault(prosodyFile, "portug.pro")) ||
      !ondilaLoadDiphones(orDefault(diphonesFile, "portug.dfn"))) {
    return fail(e, "Erro no arquivo de prosódia");
  }
  if (e.file != nullptr) closeFile(e);
  if (e.outputFileName.empty()) {
    e.fileMode = false;
    e.synth->setNoError(0);
    return true;
  }
  e.file = std::fopen(e.outputFileName.c_str(), "wb");
  if (e.file == nullptr) return fail(e, "Arquivo de saída não pode ser criado");
  uint8_t header[44];
  waveHeader(header, 0);
  if (std::fwrite(header, 1, sizeof header, e.file) != sizeof header || std::fflush(e.file) != 0) {
    std::fclose(e.file);
    e.file = nullptr;
    return fail(e, "Arquivo de saída não pode ser criado");
  }
  e.fileMode = true;
  return true;
}

std::string ondilaPhonemeLines(const std::string& text) {
  std::string out;
  for (const std::string& line : phonemeLines(engine(), text)) out += line + "\n";
  return out;
}

bool ondilaSpeak(const std::string& text) {
  Engine& e = engine();
  if (trimText(text).empty()) return true;
  if (!e.synth) return false;
  const std::vector<std::string> lines = phonemeLines(e, text);
  // The lines carry their own timing: the wave output must not speed up or cut them.
  const bool fast = fmwav::fastPlayback;
  const bool cut = fmwav::cutSpeech;
  fmwav::fastPlayback = false;
  fmwav::cutSpeech = false;
  e.synth->reset();
  e.synth->setNoError(-63);
  bool ok = true;
  size_t collected = 0;
  e.playBuffer.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    if (lines[i].empty() && !last) continue;
    if (e.synth->write(lines[i] + "\r\n") < 0) {
      // A line the synthesizer rejects: start it afresh and go on with the rest.
      ok = false;
      e.synth->close();
      e.synth = mbrola::load(e.databasePath);
      if (!e.synth || e.synth->init(e.databasePath) < 0) {
        e.synth.reset();
        break;
      }
      e.synth->setNoError(-63);
    }
    if (last) e.synth->flush();
    ok &= drain(e, collected);
  }
  if (!e.fileMode && collected > 0) {
    if (e.playBuffer.size() < kMinimumBytes) e.playBuffer.resize(kMinimumBytes, 0);
    playBytes(e.playBuffer.data(), e.playBuffer.size());
  }
  e.playBuffer.clear();
  fmwav::fastPlayback = fast;
  fmwav::cutSpeech = cut;
  return ok;
}

void ondilaStop() {
  if (!engine().fileMode) fmwav::waveStop();
}

bool ondilaIsSpeaking() { return !engine().fileMode && fmwav::wavePlaying(); }

void ondilaClose() {
  Engine& e = engine();
  if (e.fileMode) closeFile(e);
  e.fileMode = false;
  ondilaFreeRules();
  ondilaFreeDiphones();
  if (e.synth) e.synth->close();
  e.synth.reset();
}

}  // namespace ondila
