// ondilavoz: installs Ondila's data into the family directory and builds the
// diphone voice of its own renderer from espeak-ng's Brazilian Portuguese
// voice, spoken at one steady pitch.
//
//   ondilavoz FAMILY_DIR DATA_DIR [textos|voz]
//
// DATA_DIR/portug.{nrl,exc,abr,pro,dfn} (UTF-8) are written to
// FAMILY_DIR/ondilatts in Windows-1252 with CR LF; FAMILY_DIR/ondilatts/br4 gets
// one unit for every diphone the .dfn lists. The output depends only on the
// inputs and the espeak-ng version; unchanged files are not rewritten.
// "textos" does only the data files, "voz" only the voice.
#include <espeak-ng/speak_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "ondila/vozdifones.h"
#include "platform/text1252.h"

namespace {

// Every length below is a fraction of this rate, so the cuts, pauses and marks keep the same
// durations whatever the voice's rate is.
constexpr int kRate = static_cast<int>(ondila::kVoiceRate);
constexpr int kMargin = kRate / 100;       // 10 ms kept beyond each cut
constexpr int kPauseHalf = kRate / 50;     // 20 ms of silence for a pause's half
constexpr int kUnvoicedStep = kRate / 200;  // 5 ms between unvoiced marks
// Replaced in main by the rate espeak_Initialize reports, before any synthesis; resample builds
// its phase table from it once, so it must not change after the first utterance.
int synthRate = 22050;

// --- espeak-ng ---------------------------------------------------------------

struct Utterance {
  std::vector<float> pcm;                     // at kRate
  std::vector<size_t> starts;                 // first sample of each phoneme, at kRate
};

// Point at the vectors of the speak call in progress; with synchronous output onSynth runs inside
// espeak_Synth, so they are only written while that call lasts.
std::vector<int16_t>* raw = nullptr;
std::vector<size_t>* rawStarts = nullptr;

// Appends each block of samples and records where each real phoneme begins; names that are empty
// or start with '_' are skipped, so pauses add no starts. A negative sample position is clamped to
// 0. Returning 0 lets synthesis continue.
int onSynth(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0) raw->insert(raw->end(), wav, wav + count);
  for (espeak_EVENT* e = events; e != nullptr && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type != espeakEVENT_PHONEME) continue;
    const char* name = e->id.string;
    if (name[0] == '\0' || name[0] == '_') continue;
    rawStarts->push_back(static_cast<size_t>(std::max(0, e->sample)));
  }
  return 0;
}

// Windowed-sinc conversion from espeak-ng's rate to ours. The output
// positions fall on a few fractional phases of the input, so the filter's
// coefficients are computed once per phase.
std::vector<float> resample(const std::vector<int16_t>& in) {
  // Each row holds 32 coefficients, for input offsets -15 to +16 around the output position.
  constexpr int kTaps = 16;
  // Worked example: rates of 16000 and 22050 have a gcd of 50, so up is 320 and down is 441,
  // giving 320 phase rows.
  const long up = kRate / std::gcd(kRate, synthRate);  // output samples per cycle of phases
  const long down = synthRate / std::gcd(kRate, synthRate);
  // The cutoff is relative to the input's Nyquist frequency; when shrinking the rate it drops to
  // the output's, and the 0.92 factor leaves a transition band below it.
  const double cutoff = std::min(1.0, double(kRate) / synthRate) * 0.92;
  static std::vector<std::vector<double>> table;
  if (table.empty()) {
    for (long phase = 0; phase < up; ++phase) {
      const double frac = double(phase * down % up) / double(up);
      std::vector<double> row;
      for (long k = -kTaps + 1; k <= kTaps; ++k) {
        const double x = frac - double(k);
        // A raised-cosine window that falls to zero at ±kTaps and tapers the sinc's tails.
        const double w = 0.5 + 0.5 * std::cos(M_PI * x / kTaps);
        // At x == 0 the sinc's limit is the cutoff itself, which avoids dividing by zero.
        row.push_back((x == 0 ? cutoff : std::sin(M_PI * cutoff * x) / (M_PI * x)) * w);
      }
      table.push_back(std::move(row));
    }
  }
  // Truncating here drops a trailing partial output sample rather than reading past the input.
  const size_t n = static_cast<size_t>(long(in.size()) * up / down);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const long centre = long(i) * down / up;
    const std::vector<double>& row = table[i % static_cast<size_t>(up)];
    double acc = 0;
    for (long k = -kTaps + 1; k <= kTaps; ++k) {
      const long j = centre + k;
      // Input positions outside the buffer count as silence.
      if (j >= 0 && j < long(in.size())) acc += in[static_cast<size_t>(j)] * row[static_cast<size_t>(k + kTaps - 1)];
    }
    out[i] = static_cast<float>(acc);
  }
  return out;
}

Utterance speak(const std::string& phonemes) {
  std::vector<int16_t> pcm;
  std::vector<size_t> starts;
  raw = &pcm;
  rawStarts = &starts;
  // The double brackets make espeak-ng read the string as its own phoneme mnemonics. The length
  // passed includes the terminating zero.
  const std::string text = "[[" + phonemes + "]]";
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakPHONEMES, nullptr,
               nullptr);
  Utterance u;
  u.pcm = resample(pcm);
  // Phoneme starts are rescaled by integer division so that they index the resampled pcm.
  for (size_t s : starts) u.starts.push_back(s * kRate / static_cast<size_t>(synthRate));
  return u;
}

// --- Our phonemes ------------------------------------------------------------

struct Phone {
  const char* name;
  const char* espeak;
  bool vowel;
};

// Maps the names used in the .dfn file to espeak-ng mnemonics. Some names share a mnemonic, for
// example r and r2, or s and s2.
const Phone kPhones[] = {
    {"a", "a", true},    {"e", "e", true},    {"eh", "E", true},   {"i", "i", true},    {"o", "o", true},
    {"oh", "O", true},   {"u", "u", true},    {"@", "&", true},    {"an", "&~", true},  {"en", "e~", true},
    {"in", "i~", true},  {"on", "o~", true},  {"un", "u~", true},  {"p", "p", false},   {"b", "b", false},
    {"t", "t", false},   {"d", "d", false},   {"k", "k", false},   {"g", "g", false},   {"f", "f", false},
    {"v", "v", false},   {"s", "s", false},   {"z", "z", false},   {"x", "S", false},   {"j", "Z", false},
    {"m", "m", false},   {"n", "n", false},   {"nh", "n^", false}, {"lh", "l^", false}, {"l", "l", false},
    {"r", "*", false},   {"rr", "x", false},  {"r2", "*", false},  {"s2", "s", false},  {"tc", "tS", false},
    {"dj", "dZ", false}, {"w", "w", false},   {"y", "j", false},
};

// Linear search; a name missing from the table returns nullptr, which cutUnit treats as a failed
// unit.
const Phone* phone(const std::string& name) {
  for (const Phone& p : kPhones) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

// --- Pitch marks -------------------------------------------------------------

double correlation(const std::vector<float>& x, size_t at, size_t lag, size_t length) {
  // Normalized cross-correlation in [-1, 1]. Near the end of x the window shrinks, and a silent
  // window gives 0.
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = at; i < at + length && i + lag < x.size(); ++i) {
    xy += double(x[i]) * x[i + lag];
    xx += double(x[i]) * x[i];
    yy += double(x[i + lag]) * x[i + lag];
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The steady period of the voice, from a long vowel.
size_t measurePeriod() {
  // A long stressed vowel gives a steady stretch. Starting a quarter of the way in skips its
  // onset.
  const Utterance u = speak("'a:a:a:");
  const size_t from = u.pcm.size() / 4;
  size_t best = 100;
  double bestValue = -1;
  // The lags searched cover pitches from 300 Hz down to 60 Hz.
  for (size_t lag = kRate / 300; lag <= kRate / 60; ++lag) {
    const double c = correlation(u.pcm, from, lag, 800);
    if (c > bestValue) bestValue = c, best = lag;
  }
  return best;
}

// Replaced by measurePeriod in main before any unit is cut; localPeriod searches only near this
// value.
size_t period = 133;

// The local period at a sample (close to the steady one), 0 when unvoiced.
size_t localPeriod(const std::vector<float>& x, size_t at) {
  // For example, with period 120 the lags tried run from 100 to 140.
  const size_t longest = period + period / 6;
  if (2 * longest + 1 >= x.size()) return 0;
  // Near the end of the unit the window looks back instead.
  at = std::min(at, x.size() - 2 * longest - 1);
  double energy = 0;
  for (size_t i = at; i < at + period; ++i) energy += double(x[i]) * x[i];
  // A mean square below 100² (an RMS under 100) counts as unvoiced.
  if (energy / double(period) < 100.0 * 100.0) return 0;
  size_t best = 0;
  // A lag must correlate above 0.5 to count; otherwise the result stays 0 and the sample is
  // treated as unvoiced.
  double bestValue = 0.5;
  for (size_t lag = period - period / 6; lag <= longest; ++lag) {
    const double c = correlation(x, at, lag, period);
    if (c > bestValue) bestValue = c, best = lag;
  }
  return best;
}

// Unvoiced marks are plain sample positions every kUnvoicedStep; voiced marks carry
// ondila::kVoicedMark ORed into the position.
std::vector<uint32_t> pitchMarks(const std::vector<float>& x) {
  std::vector<uint32_t> marks;
  size_t p = 0;
  size_t previous = 0;
  bool voicedBefore = false;
  while (p < x.size()) {
    const size_t local = localPeriod(x, p);
    if (local == 0) {
      voicedBefore = false;
      marks.push_back(static_cast<uint32_t>(p));
      p += kUnvoicedStep;
      continue;
    }
    // The strongest positive peak of the period anchors the first mark of a
    // voiced stretch (so a vowel has its marks at the same phase in every
    // unit); the next ones fall on the peak near one local period later.
    const size_t from = voicedBefore ? previous + local - local / 5 : p;
    const size_t to = std::min(x.size(), voicedBefore ? previous + local + local / 5 : p + local);
    // Clamped so that x[best] stays in range when from falls past the end.
    size_t best = std::min(from, x.size() - 1);
    for (size_t i = from; i < to; ++i) {
      if (x[i] > x[best]) best = i;
    }
    marks.push_back(ondila::kVoicedMark | static_cast<uint32_t>(best));
    previous = best;
    voicedBefore = true;
    // Resumes where the next search window starts. For example, with local 120 the next peak is
    // sought from best+96 to best+144.
    p = best + local - local / 5;
  }
  return marks;
}

// --- Units -------------------------------------------------------------------

std::string carrierFor(const Phone* a, const Phone* b, size_t& before) {
  std::vector<std::string> seq;
  if (a != nullptr) {
    seq.push_back(a->vowel ? "t" : "a");
    seq.push_back(a->espeak);
  }
  if (b != nullptr) {
    seq.push_back(b->espeak);
    seq.push_back(b->vowel ? "t" : "a");
    seq.push_back(b->vowel ? "a" : "t");
  }
  before = a != nullptr ? 1 : 0;
  std::string text;
  bool stressed = false;
  for (const std::string& s : seq) {
    const Phone* p = nullptr;
    // Finds the last entry with this mnemonic; for shared mnemonics such as "*" both entries are
    // consonants, so the stress placement is the same.
    for (const Phone& k : kPhones) {
      if (s == k.espeak) p = &k;
    }
    if (!stressed && p != nullptr && p->vowel) text += "'", stressed = true;
    text += s;
  }
  return text;
}

// "_" stands for a pause on either side. Names that are neither "_" nor in kPhones make the unit
// fail.
bool cutUnit(const std::string& nameA, const std::string& nameB, ondila::DiphoneUnit& unit) {
  const Phone* a = nameA == "_" ? nullptr : phone(nameA);
  const Phone* b = nameB == "_" ? nullptr : phone(nameB);
  if ((a == nullptr && nameA != "_") || (b == nullptr && nameB != "_")) return false;
  if (a == nullptr && b == nullptr) {
    // Two pauses give pure silence, made only of unvoiced marks.
    unit.samples.assign(2 * kPauseHalf + 2 * kMargin, 0);
    unit.start = kMargin, unit.boundary = kMargin + kPauseHalf, unit.end = kMargin + 2 * kPauseHalf;
    for (uint32_t p = 0; p < unit.samples.size(); p += kUnvoicedStep) unit.marks.push_back(p);
    return true;
  }
  size_t before = 0;
  const Utterance u = speak(carrierFor(a, b, before));
  // This must match carrierFor's sequence: the phonemes before A, then A, then B and its two
  // fillers.
  const size_t expected = before + (a ? 1 : 0) + (b ? 3 : 0);
  if (u.starts.size() != expected || u.pcm.empty()) {
    std::fprintf(stderr, "ondilavoz: %s-%s: %zu fonemas em vez de %zu\n", nameA.c_str(), nameB.c_str(),
                 u.starts.size(), expected);
    return false;
  }
  const long n = static_cast<long>(u.pcm.size());
  // Past the last phoneme, the end of the audio serves as the start.
  auto startOf = [&](size_t i) { return i < u.starts.size() ? static_cast<long>(u.starts[i]) : n; };
  long from, boundary, to;
  if (a != nullptr) {
    const size_t ia = before;
    // The cut begins halfway through A and has its boundary at the onset of the following phoneme.
    from = (startOf(ia) + startOf(ia + 1)) / 2;
    boundary = startOf(ia + 1);
  } else {
    boundary = startOf(0);
    // With no A, the cut starts one pause half before B; a negative start is padded with zeros
    // further on.
    from = boundary - kPauseHalf;
  }
  if (b != nullptr) {
    const size_t ib = before + (a ? 1 : 0);
    // Ends halfway through B.
    to = (startOf(ib) + startOf(ib + 1)) / 2;
  } else {
    // The end of A: where the carrier's sound dies away.
    long end = n;
    while (end > boundary && std::fabs(u.pcm[static_cast<size_t>(end - 1)]) < 150) --end;
    // Trailing samples quieter than 150 are dropped, so the boundary sits where A has died away.
    boundary = std::max(boundary, end);
    to = boundary + kPauseHalf;
  }
  if (!(from < boundary && boundary < to)) {
    std::fprintf(stderr, "ondilavoz: %s-%s: corte vazio\n", nameA.c_str(), nameB.c_str());
    return false;
  }
  // A margin is kept on both sides; samples outside the utterance become zeros.
  const long first = from - kMargin;
  const long last = to + kMargin;
  std::vector<float> x(static_cast<size_t>(last - first), 0.0f);
  for (long i = first; i < last; ++i) {
    if (i >= 0 && i < n) x[static_cast<size_t>(i - first)] = u.pcm[static_cast<size_t>(i)];
  }
  unit.samples.resize(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // Scaled by 0.9 and clamped to the symmetric int16 range to leave headroom.
    unit.samples[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] * 0.9), -32767L, 32767L));
  }
  unit.start = static_cast<uint32_t>(from - first);
  unit.boundary = static_cast<uint32_t>(boundary - first);
  unit.end = static_cast<uint32_t>(to - first);
  // Marks are measured on the padded cut, so they share the offsets of start, boundary and end.
  unit.marks = pitchMarks(x);
  return true;
}

// --- Files -------------------------------------------------------------------

bool readFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::string old;
  // Identical content is left untouched, so unchanged files keep their timestamps.
  if (readFile(path, old) && old == bytes) return true;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return false;
  }
  // Writing to a temporary file and renaming it means that readers see either the old file or the
  // complete new one.
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A data file in the programs' form: Windows-1252 text with CR LF line ends.
bool installText(const std::string& from, const std::string& to) {
  std::string text;
  if (!readFile(from, text)) {
    std::fprintf(stderr, "ondilavoz: %s não pode ser lido\n", from.c_str());
    return false;
  }
  std::string out;
  // The text is converted to Windows-1252 first. Dropping existing CRs before adding one before
  // each LF keeps CR LF input from doubling.
  for (char c : platform::utf8ToAnsi(text)) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return writeFile(to, out);
}

// Reads the first two runs of name characters on each line, skipping empty lines and lines
// starting with '!', '*' or ';'. For example, "_ a" gives ("_", "a"). Lines with fewer than two
// names are ignored, and an unreadable file gives an empty list.
std::vector<std::pair<std::string, std::string>> diphoneList(const std::string& dfn) {
  std::vector<std::pair<std::string, std::string>> list;
  std::ifstream in(dfn);
  std::string line;
  auto nameChar = [](char c) { return c == '2' || c == '@' || c == '_' || std::isalpha(static_cast<unsigned char>(c)); };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '!' || line[0] == '*' || line[0] == ';') continue;
    std::string names[2];
    size_t pos = 0;
    for (std::string& name : names) {
      while (pos < line.size() && !nameChar(line[pos])) ++pos;
      while (pos < line.size() && nameChar(line[pos])) name += line[pos++];
    }
    if (!names[1].empty()) list.emplace_back(names[0], names[1]);
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc == 4 ? argv[3] : "";
  if (argc < 3 || argc > 4 || (!part.empty() && part != "textos" && part != "voz")) {
    std::fprintf(stderr, "uso: ondilavoz DIRETORIO_DA_FAMILIA DIRETORIO_DOS_DADOS [textos|voz]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/ondilatts";
  const std::string data = argv[2];
  // An existing directory is fine; the result is not checked.
  mkdir(dir.c_str(), 0755);
  bool ok = true;
  if (part != "voz") {
    for (const char* ext : {".nrl", ".exc", ".abr", ".pro", ".dfn"}) {
      // &= still attempts every file after a failure.
      ok &= installText(data + "/portug" + ext, dir + "/portug" + ext);
    }
  }
  if (part == "textos") return ok ? 0 : 1;

  // Phoneme events are required by onSynth. The return value is espeak-ng's sample rate, or a
  // failure code.
  synthRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 300, nullptr,
                                espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
  if (synthRate <= 0 || espeak_SetVoiceByName("pt-br") != EE_OK) {
    std::fprintf(stderr, "ondilavoz: espeak-ng com a voz pt-br não está disponível\n");
    return 1;
  }
  espeak_SetSynthCallback(onSynth);
  espeak_SetParameter(espeakRATE, 130, 0);
  espeak_SetParameter(espeakPITCH, 60, 0);
  espeak_SetParameter(espeakRANGE, 0, 0);  // one steady pitch
  // Measured after the pitch settings, since the period depends on them.
  period = measurePeriod();

  ondila::DiphoneVoice voice;
  size_t missing = 0;
  for (const auto& [a, b] : diphoneList(data + "/portug.dfn")) {
    ondila::DiphoneUnit unit;
    if (cutUnit(a, b, unit)) {
      // Units are keyed by "A-B"; diphones that fail are counted and left out.
      voice[a + "-" + b] = std::move(unit);
    } else {
      ++missing;
    }
  }
  espeak_Terminate();
  // The voice is written even when some diphones are missing.
  ok &= writeFile(dir + "/br4", ondila::encodeVoice(voice));
  std::printf("ondilavoz: %zu difones (%zu faltando), período %zu amostras\n", voice.size(), missing, period);
  if (!ok) {
    std::fprintf(stderr, "ondilavoz: os dados do Ondila ficaram incompletos\n");
    return 1;
  }
  return 0;
}
