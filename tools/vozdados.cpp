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

namespace {

constexpr int kOutRate = 11025;
int synthRate = 22050;

// --- espeak-ng ------------------------------------------------------------

struct Utterance {
  std::vector<int16_t> pcm;
  std::vector<std::pair<std::string, size_t>> phonemes;  // name, first sample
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
  return u;
}

// --- Signal helpers -------------------------------------------------------

double energyAt(const std::vector<int16_t>& pcm, size_t centre, size_t half) {
  const size_t a = centre > half ? centre - half : 0;
  const size_t b = std::min(pcm.size(), centre + half);
  double e = 0;
  for (size_t i = a; i < b; ++i) e += double(pcm[i]) * pcm[i];
  return e;
}

// The quietest point within +-window of a boundary, so that cuts fall where
// the signal is weakest (closures, transitions), not in the middle of a peak.
size_t quietPoint(const std::vector<int16_t>& pcm, size_t boundary, size_t window) {
  if (pcm.empty()) return 0;
  boundary = std::min(boundary, pcm.size() - 1);
  const size_t half = static_cast<size_t>(synthRate / 1000);  // 1 ms each side
  const size_t a = boundary > window ? boundary - window : 0;
  const size_t b = std::min(pcm.size() - 1, boundary + window);
  size_t best = boundary;
  double bestEnergy = energyAt(pcm, boundary, half) * 0.8;  // prefer the boundary itself
  for (size_t i = a; i <= b; i += 4) {
    const double e = energyAt(pcm, i, half);
    if (e < bestEnergy) {
      bestEnergy = e;
      best = i;
    }
  }
  return best;
}

// Halves the sample rate with a short low-pass (1 2 1) before dropping samples.
std::vector<float> downsample(const std::vector<int16_t>& pcm, size_t from, size_t to) {
  std::vector<float> out;
  if (synthRate == 2 * kOutRate) {
    for (size_t i = from; i + 1 < to; i += 2) {
      const float prev = i > 0 ? pcm[i - 1] : pcm[i];
      out.push_back((prev + 2.0f * pcm[i] + pcm[i + 1]) / 4.0f);
    }
  } else {
    // Any other rate: linear interpolation.
    const double step = double(synthRate) / kOutRate;
    for (double p = double(from); p + 1 < double(to); p += step) {
      const size_t i = static_cast<size_t>(p);
      const double f = p - double(i);
      out.push_back(float(pcm[i] * (1 - f) + pcm[i + 1] * f));
    }
  }
  return out;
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

void put16(std::string& b, uint16_t v) {
  b.push_back(char(v & 0xff));
  b.push_back(char(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xff));
}

bool writeFile(const std::string& path, const std::string& bytes) {
  // Unchanged files are left alone, so their times do not move.
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == bytes) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out);
}

bool writeWave(const std::string& path, const std::vector<uint8_t>& samples) {
  std::string b = "RIFF";
  put32(b, uint32_t(samples.size() + 36));
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, kOutRate);
  put32(b, kOutRate);
  put16(b, 1);
  put16(b, 8);
  b += "data";
  put32(b, uint32_t(samples.size()));
  b.append(samples.begin(), samples.end());
  return writeFile(path, b);
}

// --- Recorded letters, prompts and words ----------------------------------

// The spoken form of an ordinary sentence: silence trimmed, peak levelled.
std::vector<uint8_t> recording(const std::string& text) {
  Utterance u = speak(text);
  const std::vector<int16_t>& pcm = u.pcm;
  size_t a = 0;
  size_t b = pcm.size();
  while (a < b && std::abs(pcm[a]) < 200) ++a;
  while (b > a && std::abs(pcm[b - 1]) < 200) --b;
  const size_t margin = size_t(synthRate / 100);  // 10 ms
  a = a > margin ? a - margin : 0;
  b = std::min(pcm.size(), b + margin);
  std::vector<float> s = downsample(pcm, a, b);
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
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Cuts the phonemes between the first `prefix` and the last `suffix` phonemes
// of a carrier utterance. False when espeak-ng did not give the phonemes.
bool cutUnit(const std::string& carrier, size_t prefix, size_t suffix, Unit& unit) {
  Utterance u = speak(carrier);
  const auto& ph = u.phonemes;
  if (ph.size() < prefix + suffix + 1 || u.pcm.empty()) {
    std::fprintf(stderr, "vozdados: %s: %zu phonemes in %s\n", unit.name.c_str(), ph.size(),
                 carrier.c_str());
    return false;
  }
  const size_t window = size_t(synthRate / 200);  // 5 ms
  size_t from = ph[prefix].second;
  size_t to = suffix == 0 ? u.pcm.size() : ph[ph.size() - suffix].second;
  if (suffix == 0) {
    while (to > from && std::abs(u.pcm[to - 1]) < 200) --to;
  } else {
    to = quietPoint(u.pcm, to, window);
  }
  from = quietPoint(u.pcm, from, window);
  if (to <= from + 8) return false;
  unit.samples = downsample(u.pcm, from, std::min(to, u.pcm.size()));
  fade(unit.samples, 33, 33);  // 3 ms
  return true;
}

bool buildDiphones(const std::string& dir) {
  makeDirs(dir);
  std::vector<Unit> units;
  bool ok = true;
  auto add = [&](const std::string& name, const std::string& carrier, size_t prefix, size_t suffix) {
    if (name.size() > 8) return;  // longer names cannot be stored; the synthesis falls back
    Unit unit{name, {}};
    if (cutUnit(carrier, prefix, suffix, unit)) {
      units.push_back(std::move(unit));
    } else {
      ok = false;
    }
  };
  // Units are cut from the syllable before the stressed one, which has full
  // vowels but not the length of a stressed syllable: most syllables of a
  // text are unstressed, and stressed ones are at least never shortened.
  // Single vowels and their closed and nasal forms.
  for (const Vowel& v : kVowels) {
    add(std::string("$") + v.name + v.suffix, std::string("[[p&") + v.espeak + "t'a]]", 2, 2);
  }
  // Consonants alone: after a stressed vowel, before t.
  for (const Phone& c : kConsonants) {
    add("$" + upper(c.name), std::string("[[p'a") + c.espeak + "t&]]", 2, 2);
  }
  // The nasal consonant that follows a nasal vowel missing from the database.
  add("$NN", "[[p'&nt&]]", 2, 2);
  // Consonant and vowel.
  for (const Phone& c : kConsonants) {
    for (const Vowel& v : kVowels) {
      add("$" + upper(c.name) + v.name + v.suffix,
          std::string("[[p&") + c.espeak + v.espeak + "t'a]]", 2, 2);
    }
  }
  for (const auto& d : kDiphthongs) add(d.name, std::string("[[p&") + d.espeak + "t'a]]", 2, 2);
  // A vowel closed by r with nothing before it ("arte", "irmao") is a unit
  // of two phones that the synthesis does not split.
  for (const Vowel& v : kVowels) {
    if (v.suffix[0] == '\0') add(std::string("$") + v.name + "R", std::string("[[p&") + v.espeak + "*t'a]]", 2, 2);
  }

  // One level for the whole voice, so that loud and soft phones keep their balance.
  float peak = 0;
  for (const Unit& u : units) peak = std::max(peak, peakOf(u.samples));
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
    put16(index, uint16_t(bytes.size()));
    put32(index, uint32_t(data.size()));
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
