// vozdados: builds the voice data of the family directory from speech that
// espeak-ng synthesizes with its Brazilian Portuguese voice.
//
//   vozdados FAMILY_DIR DATA_DIR
//
// Writes FAMILY_DIR/som/letras (letters, prompts, number and date words,
// telephone tones) and FAMILY_DIR/som/difones (DIFONES2.IND, DIFONES2.DIF and
// copies of DATA_DIR/regras.rgr and DATA_DIR/portug.exc). Every sound is 8-bit
// mono PCM at 11025 Hz; WAV files have the plain 44-byte header. The output
// depends only on the inputs and the espeak-ng version.
#include <espeak-ng/speak_lib.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/wave_header.h"

namespace {

constexpr int kOutRate = 11025;
int synthRate = 22050;

// --- espeak-ng ------------------------------------------------------------

struct Utterance {
  std::vector<int16_t> pcm;
  std::vector<std::pair<std::string, size_t>> phonemes;  // name, first sample
  std::vector<float> out;  // pcm at the output rate
  size_t at(size_t sample) const { return sample * kOutRate / size_t(synthRate); }
};

Utterance* current = nullptr;

int onSynth(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0) current->pcm.insert(current->pcm.end(), wav, wav + count);
  for (espeak_EVENT* e = events; e != nullptr && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type != espeakEVENT_PHONEME) continue;
    std::string name(e->id.string, strnlen(e->id.string, sizeof e->id.string));
    if (name.empty() || name[0] == '_') continue;  // pauses
    current->phonemes.emplace_back(name, static_cast<size_t>(std::max(0, e->sample)));
  }
  return 0;
}

Utterance speak(const std::string& text) {
  Utterance u;
  current = &u;
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
               espeakCHARS_UTF8 | espeakPHONEMES, nullptr, nullptr);
  current = nullptr;
  // The whole utterance goes to the output rate at once, band-limited, so
  // the cuts made afterwards carry no filter edges.
  u.out.resize(u.pcm.size() * kOutRate / size_t(synthRate) + 16);
  size_t made = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(synthRate, kOutRate, 1, u.pcm.data(), u.pcm.size(), nullptr, u.out.data(),
                   u.out.size(), &made, &io, &quality, nullptr) != nullptr) {
    made = 0;
  }
  u.out.resize(made);
  for (float& v : u.out) v *= 32768.0f;
  return u;
}

// --- Signal helpers -------------------------------------------------------

constexpr size_t kFrame = kOutRate / 200;  // 5 ms

double frameRms(const std::vector<float>& s, size_t start) {
  double e = 0;
  const size_t end = std::min(s.size(), start + kFrame);
  for (size_t i = start; i < end; ++i) e += double(s[i]) * s[i];
  return end > start ? std::sqrt(e / double(end - start)) : 0;
}

double loudestFrame(const std::vector<float>& s, size_t from, size_t to) {
  double peak = 0;
  for (size_t i = from; i + kFrame <= to; i += kFrame / 2) peak = std::max(peak, frameRms(s, i));
  return peak;
}

// Moves the end of [from, to) back past its quiet tail (the closure of a
// following consonant), so that a unit ends in sound, not in silence.
size_t trimTail(const std::vector<float>& s, size_t from, size_t to) {
  const double quiet = loudestFrame(s, from, to) * 0.05;  // 26 dB down
  while (to >= from + 2 * kFrame && frameRms(s, to - kFrame) < quiet) to -= kFrame / 2;
  return to;
}

// Moves the start of [from, to) forward past its quiet lead-in, keeping at
// most `keep` samples of it (the closure of a plosive that opens the unit).
size_t trimHead(const std::vector<float>& s, size_t from, size_t to, size_t keep) {
  const double quiet = loudestFrame(s, from, to) * 0.05;
  size_t loud = from;
  while (loud + 2 * kFrame <= to && frameRms(s, loud) < quiet) loud += kFrame / 2;
  return loud > from + keep ? loud - keep : from;
}

void fade(std::vector<float>& s, size_t fadeIn, size_t fadeOut) {
  fadeIn = std::min(fadeIn, s.size() / 4);
  fadeOut = std::min(fadeOut, s.size() / 4);
  for (size_t i = 0; i < fadeIn; ++i) s[i] *= float(i) / float(fadeIn);
  for (size_t i = 0; i < fadeOut; ++i) s[s.size() - 1 - i] *= float(i) / float(fadeOut);
}

std::vector<uint8_t> toBytes(const std::vector<float>& s, double gain) {
  std::vector<uint8_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const long v = std::lround(128.0 + s[i] * gain);
    out[i] = static_cast<uint8_t>(std::clamp(v, 1L, 255L));
  }
  return out;
}

float peakOf(const std::vector<float>& s) {
  float p = 0;
  for (float v : s) p = std::max(p, std::fabs(v));
  return p;
}

// --- Files ----------------------------------------------------------------

void makeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty()) mkdir(partial.c_str(), 0755);
    }
    if (i < path.size()) partial.push_back(path[i]);
  }
}

bool writeFile(const std::string& path, const std::string& bytes) {
  // Unchanged files are left alone, so their times do not move.
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == bytes) return true;
  }
  // Written beside and renamed over the old file: a voice that has the old
  // one open (mapped) keeps reading it whole, and a failed write leaves it.
  const std::string temporary = path + ".novo";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool writeWave(const std::string& path, const std::vector<uint8_t>& samples) {
  std::string b = platform::waveHeader(uint32_t(samples.size()), kOutRate, 8, 1, 1);
  b.append(samples.begin(), samples.end());
  return writeFile(path, b);
}

// --- Recorded letters, prompts and words ----------------------------------

// The spoken form of an ordinary sentence: silence trimmed, peak levelled.
std::vector<uint8_t> recording(const std::string& text) {
  Utterance u = speak(text);
  const std::vector<float>& out = u.out;
  size_t a = 0;
  size_t b = out.size();
  while (a < b && std::fabs(out[a]) < 200) ++a;
  while (b > a && std::fabs(out[b - 1]) < 200) --b;
  const size_t margin = size_t(kOutRate / 100);  // 10 ms
  a = a > margin ? a - margin : 0;
  b = std::min(out.size(), b + margin);
  std::vector<float> s(out.begin() + long(a), out.begin() + long(b));
  fade(s, 22, 44);
  const float peak = peakOf(s);
  return toBytes(s, peak > 0 ? 110.0 / peak : 1.0);
}

std::vector<uint8_t> dualTone(double low, double high) {
  const size_t n = size_t(kOutRate * 0.15);  // 150 ms
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / kOutRate;
    s[i] = float(std::sin(2 * M_PI * low * t) + std::sin(2 * M_PI * high * t));
  }
  fade(s, 55, 55);
  return toBytes(s, 55.0);
}

// Names of the characters 0..255 (Windows-1252), as spoken.
std::string characterName(int code) {
  static const char* const ascii[128] = {
      "especial", "controle a", "controle b", "controle c", "controle d", "controle e",
      "controle f", "controle g", "retrocesso", "tab", "nova linha", "controle k",
      "nova página", "enter", "controle n", "controle o", "controle p", "controle q",
      "controle r", "controle s", "controle t", "controle u", "controle v", "controle w",
      "controle x", "controle y", "controle z", "esc", "controle barra invertida",
      "controle fecha colchetes", "controle circunflexo", "controle sublinhado",
      "espaço", "exclamação", "aspas", "cerquilha", "cifrão", "por cento", "e comercial",
      "apóstrofo", "abre parênteses", "fecha parênteses", "asterisco", "mais", "vírgula",
      "hífen", "ponto", "barra", "zero", "um", "dois", "três", "quatro", "cinco", "seis",
      "sete", "oito", "nove", "dois pontos", "ponto e vírgula", "menor que", "igual",
      "maior que", "interrogação", "arroba", "á", "bê", "cê", "dê", "é", "éfe", "gê", "agá",
      "i", "jota", "cá", "éle", "ême", "êne", "ó", "pê", "quê", "érre", "ésse", "tê", "u",
      "vê", "dáblio", "xis", "ípsilon", "zê", "abre colchetes", "barra invertida",
      "fecha colchetes", "circunflexo", "sublinhado", "acento grave", "á", "bê", "cê", "dê",
      "é", "éfe", "gê", "agá", "i", "jota", "cá", "éle", "ême", "êne", "ó", "pê", "quê",
      "érre", "ésse", "tê", "u", "vê", "dáblio", "xis", "ípsilon", "zê", "abre chaves",
      "barra vertical", "fecha chaves", "til", "deletar"};
  if (code < 128) return ascii[code];
  static const std::map<int, const char*> high = {
      {128, "euro"}, {129, "símbolo"}, {130, "vírgula baixa"}, {131, "efe curvo"},
      {132, "aspas baixas"}, {133, "reticências"}, {134, "adaga"}, {135, "adaga dupla"},
      {136, "circunflexo"}, {137, "por mil"}, {138, "ésse com caron"}, {139, "menor angular"},
      {140, "ó é ligados"}, {141, "símbolo"}, {142, "zê com caron"}, {143, "símbolo"},
      {144, "símbolo"}, {145, "abre aspas simples"}, {146, "fecha aspas simples"},
      {147, "abre aspas"}, {148, "fecha aspas"}, {149, "marcador"}, {150, "travessão curto"},
      {151, "travessão"}, {152, "til"}, {153, "marca comercial"}, {154, "ésse com caron"},
      {155, "maior angular"}, {156, "ó é ligados"}, {157, "símbolo"}, {158, "zê com caron"},
      {159, "ípsilon trema"}, {160, "espaço fixo"}, {161, "exclamação invertida"},
      {162, "centavo"}, {163, "libra"}, {164, "moeda"}, {165, "iene"},
      {166, "barra partida"}, {167, "parágrafo"}, {168, "trema"}, {169, "copyright"},
      {170, "ordinal feminino"}, {171, "abre aspas angulares"}, {172, "negação"},
      {173, "hífen suave"}, {174, "marca registrada"}, {175, "mácron"}, {176, "graus"},
      {177, "mais ou menos"}, {178, "ao quadrado"}, {179, "ao cubo"}, {180, "acento agudo"},
      {181, "micro"}, {182, "fim de parágrafo"}, {183, "ponto médio"}, {184, "cedilha"},
      {185, "sobrescrito um"}, {186, "ordinal masculino"}, {187, "fecha aspas angulares"},
      {188, "um quarto"}, {189, "meio"}, {190, "três quartos"},
      {191, "interrogação invertida"}, {192, "a crase"}, {193, "a agudo"},
      {194, "a circunflexo"}, {195, "a til"}, {196, "a trema"}, {197, "a com anel"},
      {198, "a e ligados"}, {199, "cê cedilha"}, {200, "e grave"}, {201, "e agudo"},
      {202, "e circunflexo"}, {203, "e trema"}, {204, "i grave"}, {205, "i agudo"},
      {206, "i circunflexo"}, {207, "i trema"}, {208, "été"}, {209, "êne til"},
      {210, "o grave"}, {211, "o agudo"}, {212, "o circunflexo"}, {213, "o til"},
      {214, "o trema"}, {215, "vezes"}, {216, "o cortado"}, {217, "u grave"},
      {218, "u agudo"}, {219, "u circunflexo"}, {220, "u trema"}, {221, "ípsilon agudo"},
      {222, "thorn"}, {223, "ésse duplo"}, {224, "a crase"}, {225, "a agudo"},
      {226, "a circunflexo"}, {227, "a til"}, {228, "a trema"}, {229, "a com anel"},
      {230, "a e ligados"}, {231, "cê cedilha"}, {232, "e grave"}, {233, "e agudo"},
      {234, "e circunflexo"}, {235, "e trema"}, {236, "i grave"}, {237, "i agudo"},
      {238, "i circunflexo"}, {239, "i trema"}, {240, "été"}, {241, "êne til"},
      {242, "o grave"}, {243, "o agudo"}, {244, "o circunflexo"}, {245, "o til"},
      {246, "o trema"}, {247, "dividido por"}, {248, "o cortado"}, {249, "u grave"},
      {250, "u agudo"}, {251, "u circunflexo"}, {252, "u trema"}, {253, "ípsilon agudo"},
      {254, "thorn"}, {255, "ípsilon trema"}};
  return high.at(code);
}

struct Prompt {
  const char* file;  // without ".wav"
  const char* text;
};

// Shared prompts, and the number, time and date words under their 8-character names.
const Prompt kPrompts[] = {
    {"_unknown", "símbolo desconhecido"},
    {"_MENOS", "menos"},
    {"_FON9", "tab"},
    {"_DEL", "apagado"},
    {"_APFCPO", "apagado até o fim do campo"},
    {"_APICPO", "apagado até o início do campo"},
    {"_CPOAPA", "campo apagado"},
    {"_FALACI", "fala ligada"},
    {"_FALDLG", "fala desligada"},
    {"_VELOC", "velocidade da fala, de um a cinco"},
    {"_SEMBAT", "sem bateria"},
    {"_SEMENER", "sem energia externa"},
    {"_zero", "zero"}, {"_um", "um"}, {"_uma", "uma"}, {"_dois", "dois"}, {"_duas", "duas"},
    {"_tres", "três"}, {"_quatro", "quatro"}, {"_cinco", "cinco"}, {"_seis", "seis"},
    {"_sete", "sete"}, {"_oito", "oito"}, {"_nove", "nove"}, {"_dez", "dez"},
    {"_onze", "onze"}, {"_doze", "doze"}, {"_treze", "treze"}, {"_quatorz", "quatorze"},
    {"_quinze", "quinze"}, {"_dezesse", "dezesseis"}, {"_dezeset", "dezessete"},
    {"_dezoito", "dezoito"}, {"_dezenov", "dezenove"}, {"_vinte", "vinte"},
    {"_trinta", "trinta"}, {"_quarent", "quarenta"}, {"_cinquen", "cinquenta"},
    {"_sessent", "sessenta"}, {"_setenta", "setenta"}, {"_oitenta", "oitenta"},
    {"_noventa", "noventa"}, {"_cem", "cem"}, {"_cento", "cento"}, {"_duzento", "duzentos"},
    {"_trezent", "trezentos"}, {"_quatroc", "quatrocentos"}, {"_quinhen", "quinhentos"},
    {"_seiscen", "seiscentos"}, {"_setecen", "setecentos"}, {"_oitocen", "oitocentos"},
    {"_novecen", "novecentos"}, {"_e", "e"}, {"_mil", "mil"}, {"_milhao", "milhão"},
    {"_milhoes", "milhões"}, {"_bilhao", "bilhão"}, {"_bilhoes", "bilhões"},
    {"_trilhao", "trilhão"}, {"_trilhoe", "trilhões"},
    {"_hora", "hora"}, {"_horas", "horas"}, {"_EHORA", "e"}, {"_minuto", "minuto"},
    {"_minutos", "minutos"}, {"_primeir", "primeiro"}, {"_de", "de"},
    {"_Domingo", "domingo"}, {"_Segunda", "segunda-feira"}, {"_Terca", "terça-feira"},
    {"_Quarta", "quarta-feira"}, {"_Quinta", "quinta-feira"}, {"_Sexta", "sexta-feira"},
    {"_Sabado", "sábado"},
    {"_Janeiro", "janeiro"}, {"_Feverei", "fevereiro"}, {"_Marco", "março"},
    {"_Abril", "abril"}, {"_Maio", "maio"}, {"_Junho", "junho"}, {"_Julho", "julho"},
    {"_Agosto", "agosto"}, {"_Setembr", "setembro"}, {"_Outubro", "outubro"},
    {"_Novembr", "novembro"}, {"_Dezembr", "dezembro"},
};

// The phonetic alphabet: a word for every letter.
const char* const kSpellingWords[26] = {
    "amor",   "bola",  "casa",   "dado",   "escola", "faca",     "gato",  "hotel",  "igreja",
    "janela", "quilo", "lua",    "mesa",   "navio",  "ovo",      "pato",  "queijo", "rato",
    "sapo",   "tatu",  "uva",    "vaca",   "uísque", "xadrez",   "ioiô",  "zebra"};

bool buildLetters(const std::string& dir) {
  makeDirs(dir);
  bool ok = true;
  for (int code = 0; code < 256; ++code) {
    ok &= writeWave(dir + "/_" + std::to_string(code) + ".wav", recording(characterName(code)));
  }
  for (const Prompt& p : kPrompts) ok &= writeWave(dir + "/" + p.file + ".wav", recording(p.text));
  for (int i = 0; i < 26; ++i) {
    const std::string letter = characterName('a' + i);
    ok &= writeWave(dir + "/_FON" + std::to_string('A' + i) + ".wav",
                    recording(letter + " maiúsculo, de " + kSpellingWords[i]));
    ok &= writeWave(dir + "/_FON" + std::to_string('a' + i) + ".wav",
                    recording(letter + ", de " + kSpellingWords[i]));
  }
  // Telephone keys: the low (row) and high (column) frequencies of each key.
  const struct {
    const char* key;
    double low, high;
  } tones[] = {{"1", 697, 1209}, {"2", 697, 1336}, {"3", 697, 1477}, {"4", 770, 1209},
               {"5", 770, 1336}, {"6", 770, 1477}, {"7", 852, 1209}, {"8", 852, 1336},
               {"9", 852, 1477}, {"X", 941, 1209}, {"0", 941, 1336}, {"#", 941, 1477}};
  for (const auto& t : tones) ok &= writeWave(dir + "/dtmf_" + t.key + ".wav", dualTone(t.low, t.high));
  return ok;
}

// --- The diphone database -------------------------------------------------

struct Phone {
  const char* name;    // in the phonetic alphabet of the rules
  const char* espeak;  // espeak-ng phoneme mnemonic(s)
};

const Phone kConsonants[] = {
    {"b", "b"},   {"d", "d"},   {"f", "f"},   {"g", "g"},    {"j", "Z"},    {"k", "k"},
    {"l", "l"},   {"m", "m"},   {"n", "n"},   {"p", "p"},    {"r", "*"},    {"s", "s"},
    {"t", "t"},   {"v", "v"},   {"x", "S"},   {"z", "z"},    {"lh", "l^"},  {"nh", "n^"},
    {"rr", "x"},  {"dj", "dZ"}, {"tch", "tS"}, {"ks", "ks"}, {"y", "j"},    {"w", "w"},
};

struct Vowel {
  const char* name;    // upper case, as in database names
  const char* suffix;  // "", "CIRC" or "TIL"
  const char* espeak;
};

const Vowel kVowels[] = {
    {"A", "", "a"},     {"E", "", "E"},     {"I", "", "i"},     {"O", "", "O"},     {"U", "", "u"},
    {"A", "CIRC", "&"}, {"E", "CIRC", "e"}, {"I", "CIRC", "i"}, {"O", "CIRC", "o"}, {"U", "CIRC", "u"},
    {"A", "TIL", "&~"}, {"E", "TIL", "e~"}, {"I", "TIL", "i~"}, {"O", "TIL", "o~"}, {"U", "TIL", "u~"},
};

// Vowel and semivowel pairs and their closed and nasal forms.
const struct {
  const char* name;
  const char* espeak;
} kDiphthongs[] = {
    {"$AY", "aI"},      {"$AYCIRC", "&j"},  {"$AWCIRC", "&w"},  {"$EY", "EI"},      {"$EYCIRC", "eI"}, {"$OY", "OI"},    {"$OYCIRC", "oI"},
    {"$UY", "uI"},      {"$AW", "aU"},      {"$EW", "EU"},     {"$EWCIRC", "eU"}, {"$IW", "iU"},
    {"$OW", "Ow"},      {"$OWCIRC", "ow"},  {"$UW", "uw"},     {"$AWTIL", "&U~"}, {"$AYTIL", "&~y"},
    {"$EYTIL", "eIN"},  {"$OYTIL", "o~j"},  {"$UYTIL", "u~j"},
};

struct Unit {
  std::string name;
  std::vector<float> samples;
  size_t fricativeEnd = 0;  // a fricative opens the unit and ends here
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool fricative(const std::string& phone) {
  return phone == "f" || phone == "s" || phone == "x" || phone == "v" || phone == "z" || phone == "j";
}

// Cuts the phonemes between the first `prefix` and the last `suffix` phonemes
// of a carrier utterance, without the quiet closure of the phoneme after them
// and with at most 20 ms of quiet before them. False when espeak-ng did not
// give the phonemes.
bool cutUnit(const std::string& carrier, size_t prefix, size_t suffix, Unit& unit) {
  Utterance u = speak(carrier);
  const auto& ph = u.phonemes;
  if (ph.size() < prefix + suffix + 1 || u.out.empty()) {
    std::fprintf(stderr, "vozdados: %s: %zu phonemes in %s\n", unit.name.c_str(), ph.size(),
                 carrier.c_str());
    return false;
  }
  size_t from = std::min(u.at(ph[prefix].second), u.out.size());
  size_t to = suffix == 0 ? u.out.size() : std::min(u.at(ph[ph.size() - suffix].second), u.out.size());
  if (to <= from + 4 * kFrame) return false;
  to = trimTail(u.out, from, to);
  from = trimHead(u.out, from, to, kOutRate / 50);
  if (to <= from + 2 * kFrame) return false;
  unit.samples.assign(u.out.begin() + long(from), u.out.begin() + long(to));
  if (unit.fricativeEnd != 0) {
    // The fricative ends where the next phoneme starts (or with the unit).
    const size_t next = prefix + 1 < ph.size() - suffix ? u.at(ph[prefix + 1].second) : to;
    unit.fricativeEnd = std::clamp(next, from, to) - from;
  }
  fade(unit.samples, 33, 33);  // 3 ms
  return true;
}

// Fricatives are far quieter than vowels; at one level for the whole voice
// they would sink into the 8-bit noise floor. They are raised to about a
// third of the voice's peak, fading back to the vowel's own level.
void raiseFricative(Unit& u, float voicePeak) {
  const size_t end = std::min(u.fricativeEnd, u.samples.size());
  if (end == 0) return;
  float peak = 0;
  for (size_t i = 0; i < end; ++i) peak = std::max(peak, std::fabs(u.samples[i]));
  if (peak <= 0) return;
  const float factor = std::clamp(0.35f * voicePeak / peak, 1.0f, 8.0f);
  const size_t ramp = std::min<size_t>(end, kOutRate / 100);  // 10 ms back to 1
  for (size_t i = 0; i < end; ++i) {
    const float k = i + ramp < end ? 1.0f : float(end - i) / float(ramp);
    u.samples[i] *= 1.0f + (factor - 1.0f) * k;
  }
}

bool buildDiphones(const std::string& dir) {
  makeDirs(dir);
  std::vector<Unit> units;
  bool ok = true;
  auto add = [&](const std::string& name, const std::string& carrier, size_t prefix, size_t suffix,
                 bool opensWithFricative = false) {
    if (name.size() > 8) return;  // longer names cannot be stored; the synthesis falls back
    Unit unit{name, {}, opensWithFricative ? size_t(1) : 0};
    if (cutUnit(carrier, prefix, suffix, unit)) {
      units.push_back(std::move(unit));
    } else {
      ok = false;
    }
  };
  // Units are cut from stressed syllables at the end of a word, at their full
  // length, so that a short word spoken alone is whole; the speed profile
  // shortens the unstressed ones as it plays them. A nasal vowel ends in its
  // nasal murmur, as it does at the end of "um" and "com".
  const auto stressedEnd = [](const Vowel& v) {
    return std::string("'") + v.espeak + (std::strcmp(v.suffix, "TIL") == 0 ? "N]]" : "]]");
  };
  // Single vowels and their closed and nasal forms, after p.
  for (const Vowel& v : kVowels) add(std::string("$") + v.name + v.suffix, "[[p&p" + stressedEnd(v), 3, 0);
  // Consonants alone: between vowels, where every one of them sounds whole.
  for (const Phone& c : kConsonants) {
    add("$" + upper(c.name), std::string("[[p'a") + c.espeak + "&]]", 2, 1, fricative(c.name));
  }
  // The nasal consonant that follows a nasal vowel missing from the database.
  add("$NN", "[[p'&nt&]]", 2, 2);
  // Consonant and vowel.
  for (const Phone& c : kConsonants) {
    for (const Vowel& v : kVowels) {
      add("$" + upper(c.name) + v.name + v.suffix,
          std::string("[[p&") + c.espeak + stressedEnd(v), 2, 0, fricative(c.name));
    }
  }
  for (const auto& d : kDiphthongs) add(d.name, std::string("[[p&p'") + d.espeak + "]]", 3, 0);
  // A vowel closed by r with nothing before it ("arte", "irmao") is a unit
  // of two phones that the synthesis does not split.
  for (const Vowel& v : kVowels) {
    if (v.suffix[0] == '\0') add(std::string("$") + v.name + "R", std::string("[[p&p'") + v.espeak + "*t&]]", 3, 2);
  }

  // One level for the whole voice, so that loud and soft phones keep their
  // balance; only the fricatives are raised.
  float peak = 0;
  for (const Unit& u : units) peak = std::max(peak, peakOf(u.samples));
  for (Unit& u : units) raiseFricative(u, peak);
  const double gain = peak > 0 ? 120.0 / peak : 1.0;

  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.name < b.name; });
  std::string index;
  std::string data;
  for (const Unit& u : units) {
    std::vector<uint8_t> bytes = toBytes(u.samples, gain);
    if (bytes.size() > 65535) bytes.resize(65535);
    index.push_back(char(u.name.size()));
    std::string name = u.name;
    name.resize(8, ' ');
    index += name;
    platform::appendLe16(index, uint16_t(bytes.size()));
    platform::appendLe32(index, uint32_t(data.size()));
    data.append(bytes.begin(), bytes.end());
  }
  ok &= writeFile(dir + "/DIFONES2.DIF", data);
  ok &= writeFile(dir + "/DIFONES2.IND", index);
  std::printf("vozdados: %zu units, %zu bytes of samples\n", units.size(), data.size());
  return ok;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return writeFile(to, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: vozdados DIRETORIO_DA_FAMILIA DIRETORIO_DOS_DADOS\n");
    return 2;
  }
  const std::string family = argv[1];
  const std::string data = argv[2];
  synthRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr,
                                espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
  if (synthRate <= 0 || espeak_SetVoiceByName("pt-br") != EE_OK) {
    std::fprintf(stderr, "vozdados: espeak-ng com a voz pt-br nao esta disponivel\n");
    return 1;
  }
  espeak_SetSynthCallback(onSynth);
  espeak_SetParameter(espeakRATE, 175, 0);

  bool ok = buildLetters(family + "/som/letras");
  const std::string difones = family + "/som/difones";
  ok &= buildDiphones(difones);
  ok &= copyFile(data + "/regras.rgr", difones + "/regras.rgr");
  ok &= copyFile(data + "/portug.exc", difones + "/portug.exc");
  espeak_Terminate();
  if (!ok) {
    std::fprintf(stderr, "vozdados: os dados de voz ficaram incompletos\n");
    return 1;
  }
  return 0;
}
