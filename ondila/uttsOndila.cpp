#include "ondila/uttsOndila.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "ondila/mbrola.h"
#include "ondila/uttsExcessoes.h"
#include "ondila/uttsInic.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"
#include "platform/text1252.h"
#include "platform/wave_header.h"
#include "tradutor/fmwav.h"

namespace ondila {

namespace {

constexpr size_t kReadSamples = 64000;
constexpr size_t kBlockBytes = 64000;
constexpr size_t kMinimumBytes = 256;
constexpr uint32_t kRate = 16000;
constexpr size_t kPieceItems = 60;  // about twenty seconds of speech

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

void waveHeader(uint8_t* h, uint32_t dataSize) { platform::writeWaveHeader(h, dataSize, kRate, 16, 1, 2); }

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

bool isPauseMarker(const std::string& patternItem) { return patternItem.size() == 4; }  // "555|"

// The text goes to the synthesizer a sentence at a time, so what is held at
// once is one sentence's lines and samples, however long the text. A piece
// ends after the pause that closes a sentence; a sentence that runs on is
// cut every kPieceItems tokens. Every stage call closes its list with a
// "__" pause: only the last piece keeps it, so the pieces together give the
// lines of the whole text. fn answers false to stop.
void forEachPiece(const Engine& e, const std::string& text,
                  const std::function<bool(const std::vector<std::string>&)>& fn) {
  const std::vector<std::string> items = ondilaAssignPatterns(ondilaTokenize(ondilaNormalize(text)));
  for (size_t from = 0; from < items.size();) {
    size_t to = from + 1;
    while (to < items.size() && to - from < kPieceItems && !(isPauseMarker(items[to - 1]) && to - from > 1)) ++to;
    std::vector<std::string> phonemes =
        ondilaWordsToPhonemes(std::vector<std::string>(items.begin() + from, items.begin() + to));
    if (to < items.size() && !phonemes.empty() && phonemes.back() == "__") phonemes.pop_back();
    if (!fn(ondilaBuildPho(phonemes, e.pitchFactor, e.durationFactor))) return;
    from = to;
  }
}

// Hands what was collected to the wave output; a piece's end is padded to the
// 256 bytes the device accepts.
void playCollected(Engine& e, bool pieceEnd) {
  if (e.playBuffer.empty()) return;
  if (pieceEnd && e.playBuffer.size() < kMinimumBytes) e.playBuffer.resize(kMinimumBytes, 0);
  playBytes(e.playBuffer.data(), e.playBuffer.size());
  e.playBuffer.clear();
}

// Takes what the synthesizer has ready; false when the file write failed.
bool drain(Engine& e) {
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
    if (e.playBuffer.size() + bytes >= kBlockBytes) playCollected(e, false);
    e.playBuffer.insert(e.playBuffer.end(), data, data + bytes);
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
  if (!ondilaLoadProsody(orDefault(prosodyFile, "portug.pro"))) {
    // What is wrong in the file is shown, not spoken: the speech layer goes
    // on with another voice.
    fmwin::writeLn(ondilaProsodyMessage());
    return fail(e, "Erro no arquivo de prosódia");
  }
  if (!ondilaLoadDiphones(orDefault(diphonesFile, "portug.dfn"))) return fail(e, "Erro no arquivo de prosódia");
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
  for (const std::vector<std::string>& piece : ondilaPhonemePieces(text)) {
    for (const std::string& line : piece) out += line + "\n";
  }
  return out;
}

std::vector<std::vector<std::string>> ondilaPhonemePieces(const std::string& text) {
  std::vector<std::vector<std::string>> pieces;
  forEachPiece(engine(), text, [&](const std::vector<std::string>& lines) {
    pieces.push_back(lines);
    return true;
  });
  return pieces;
}

// Sends one piece's lines and takes its samples; false when the synthesizer
// rejected a line or the file write failed. A rejected line restarts the
// synthesizer, and the rest still goes.
bool speakPiece(Engine& e, const std::vector<std::string>& lines) {
  bool ok = true;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (e.synth->write(line + "\r\n") < 0) {
      ok = false;
      e.synth->close();
      e.synth = mbrola::load(e.databasePath);
      if (!e.synth || e.synth->init(e.databasePath) < 0) {
        e.synth.reset();
        return false;
      }
      e.synth->setNoError(-63);
    }
    ok &= drain(e);
  }
  e.synth->flush();
  ok &= drain(e);
  if (!e.fileMode) playCollected(e, true);
  return ok;
}

bool ondilaSpeak(const std::string& text) {
  Engine& e = engine();
  if (trimText(text).empty()) return true;
  if (!e.synth) return false;
  // The lines carry their own timing: the wave output must not speed up or cut them.
  const bool fast = fmwav::fastPlayback;
  const bool cut = fmwav::cutSpeech;
  fmwav::fastPlayback = false;
  fmwav::cutSpeech = false;
  e.synth->reset();
  e.synth->setNoError(-63);
  bool ok = true;
  e.playBuffer.clear();
  forEachPiece(e, text, [&](const std::vector<std::string>& lines) {
    ok &= speakPiece(e, lines);
    // A key that stops the speech stops the synthesis of the rest too.
    const bool stopped = !e.fileMode && fmwav::keyStopsPlayback && fmwin::keyPressed();
    return e.synth != nullptr && !stopped;
  });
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
