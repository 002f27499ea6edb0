// The text side of the search service: yt-dlp's JSON dump read into the
// result-line fields, and the request parser.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "net/fmytdlperro.h"
#include "platform/text1252.h"
#include "rvbusca/rvbusca.h"

namespace rvbusca {

namespace {

constexpr int kMaxJsonDepth = 64;

using platform::appendUtf8;

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  // Returns 1 to 4 for a complete, shortest-form sequence and 0 otherwise; callers treat 0 as a
  // single bad byte and step over it alone.
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the else branch, because they can only start
  // overlong forms or code points past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid rather than reading past it.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  // Rejects overlong 3- and 4-byte forms and UTF-16 surrogate code points; for example E0 80 80
  // decodes to 0 and is refused.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// yt-dlp may print what the JSON reader refuses: bytes that are not UTF-8 and
// surrogate escapes without their pair. Both become U+FFFD inside strings;
// everything else is left for the reader to judge.
std::string repairedJson(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto surrogateAt = [&](size_t i, uint32_t low, uint32_t high) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    uint32_t v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      // OR-ing with 0x20 folds ASCII upper case to lower, so 'A'..'F' and 'a'..'f' both map to
      // 10..15.
      int h = s[k] >= '0' && s[k] <= '9' ? s[k] - '0'
              : (s[k] | 0x20) >= 'a' && (s[k] | 0x20) <= 'f' ? (s[k] | 0x20) - 'a' + 10
                                                              : -1;
      if (h < 0) return false;
      v = v << 4 | static_cast<uint32_t>(h);
    }
    return v >= low && v <= high;
  };
  // Repairs apply only inside strings, so the state must follow each quote; escapes are copied two
  // bytes at a time below so that \" never ends a string.
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (!inString) {
      if (c == '"') inString = true;
      out += static_cast<char>(c);
      ++i;
    } else if (c == '"') {
      inString = false;
      out += '"';
      ++i;
    } else if (c == '\\' && surrogateAt(i, 0xD800, 0xDBFF)) {
      // A high surrogate directly followed by a low one is a valid pair and is copied whole as 12
      // bytes; a high one alone is replaced.
      if (surrogateAt(i + 6, 0xDC00, 0xDFFF)) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (c == '\\' && surrogateAt(i, 0xDC00, 0xDFFF)) {
      out += "\\ufffd";
      i += 6;
    } else if (c == '\\') {
      out.append(s.substr(i, 2));
      i += 2;
    } else {
      // Raw bytes inside strings: each byte that does not start a valid sequence becomes the three
      // UTF-8 bytes of U+FFFD.
      size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

// Thrown from the parser callback to stop reading at once, since returning false from the callback
// only discards a value.
struct TooDeep {};

const JsonScalar* member(const JsonObject& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// A non-string scalar that is not a null or boolean literal holds the dump of a JSON number.
bool isNumber(const JsonScalar* v) {
  return v && !v->isString && v->text != "null" && v->text != "true" && v->text != "false";
}

// For example, plural(3, "dia", "dias") gives "há 3 dias".
std::string plural(int64_t n, const char* one, const char* many) {
  return "há " + std::to_string(n) + " " + (n == 1 ? one : many);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parseJsonObject(std::string_view text, JsonObject& out) {
  out.clear();
  using nlohmann::json;
  // Only the top level's scalars are kept: nested objects and arrays are
  // dropped as they are read, and nesting beyond the limit ends the reading.
  json::parser_callback_t keepTopLevel = [](int depth, json::parse_event_t event, json&) {
    // Depth 0 is the outer value and depth 1 its members, so values at depth 2 and deeper are
    // discarded as they arrive.
    if (depth > kMaxJsonDepth) throw TooDeep{};
    if (depth >= 2) return false;
    // Returning false on the end event of a container at depth 1 drops that whole nested container
    // from the top-level object.
    return !(depth == 1 && (event == json::parse_event_t::object_end ||
                            event == json::parse_event_t::array_end));
  };
  json parsed;
  try {
    // With exceptions turned off, malformed input yields a discarded value, which the is_object
    // test below then turns into false.
    parsed = json::parse(repairedJson(text), keepTopLevel, false);
  } catch (const TooDeep&) {
    return false;
  }
  if (!parsed.is_object()) return false;
  for (auto& [key, value] : parsed.items()) {
    JsonScalar scalar;
    if (value.is_string()) {
      scalar.text = value.get<std::string>();
      scalar.isString = true;
    } else if (value.is_null() || value.is_boolean() || value.is_number()) {
      scalar.text = value.dump();
    } else {
      // Anything that is not a scalar is skipped, so out never holds a nested object or array.
      continue;
    }
    out[key] = std::move(scalar);
  }
  return true;
}

std::string formatDuration(double seconds) {
  // The upper bound keeps the hour count small enough for buf; NaN, negative or huge values give
  // an empty field.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return {};
  long long total = std::llround(seconds);
  // For example, 3725.4 rounds to 3725, so h=1, m=2, s=5 and the result is "1:02:05"; 65 gives
  // "1:05".
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char buf[48];
  if (h > 0) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  return buf;
}

std::string formatViews(uint64_t views) {
  std::string digits = std::to_string(views);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before each digit that has a multiple of three digits after it: 1234567 becomes
    // "1.234.567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out + " visualizações";
}

std::string formatAge(int64_t timestamp, int64_t now) {
  // A time in the future gives an empty field instead of a negative age.
  if (timestamp > now) return {};
  int64_t d = now - timestamp;
  constexpr int64_t minute = 60, hour = 3600, day = 86400;
  // Under a minute, an age of 0 is shown as 1 second. The buckets below use 30-day months and
  // 365-day years: d=90000 gives "há 1 dia".
  if (d < minute) return plural(d < 1 ? 1 : d, "segundo", "segundos");
  if (d < hour) return plural(d / minute, "minuto", "minutos");
  if (d < day) return plural(d / hour, "hora", "horas");
  if (d < 7 * day) return plural(d / day, "dia", "dias");
  if (d < 30 * day) return plural(d / (7 * day), "semana", "semanas");
  if (d < 365 * day) return plural(d / (30 * day), "mês", "meses");
  return plural(d / (365 * day), "ano", "anos");
}

std::string formatUploadDate(std::string_view d) {
  // Accepts exactly eight digits read as YYYYMMDD and reorders them to DD/MM/YYYY, so "12345678"
  // gives "78/56/1234"; any other input gives an empty string.
  if (d.size() != 8) return {};
  for (char c : d)
    if (c < '0' || c > '9') return {};
  return std::string(d.substr(6, 2)) + "/" + std::string(d.substr(4, 2)) + "/" +
         std::string(d.substr(0, 4));
}

namespace {

// Control characters (C0, DEL, C1) become blanks and invalid UTF-8 U+FFFD;
// for the line format, backslashes become blanks too.
std::string blankControls(std::string_view text, bool lineFormat) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    unsigned char c = text[i];
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F, so they are recognised by that
    // two-byte pattern.
    bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if ((n == 1 && (c < 0x20 || c == 0x7F || (lineFormat && c == '\\'))) || c1) out += ' ';
    else out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// Only ASCII spaces are trimmed; after blankControls, tabs and other controls are already spaces.
std::string trimmed(std::string text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string cleanField(std::string_view text) {
  // Backslashes are blanked because resultLine joins fields with them. For example, "a<n>b"
  // becomes "a n>b".
  std::string out = blankControls(text, true);
  // The reader of these lines cuts records at "<n>".
  for (size_t p = out.find("<n>"); p != std::string::npos; p = out.find("<n>", p)) out[p] = ' ';
  return out;
}

bool validVideoId(std::string_view id) {
  // Limits the id to 1..64 ASCII letters, digits, '-' and '_', so it can go unchanged into the
  // result line and into the URL built by detailsArguments.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool detailsText(std::string_view json, std::string& text) {
  JsonObject o;
  if (!parseJsonObject(json, o)) return false;
  auto str = [&](const char* key) {
    const JsonScalar* v = member(o, key);
    return v && v->isString ? trimmed(blankControls(v->text, false)) : std::string();
  };
  auto count = [&](const char* key) {
    const JsonScalar* v = member(o, key);
    // Only plain non-negative integers are shown; a number with a sign, a fraction or an exponent
    // leaves the field empty.
    return isNumber(v) && v->text.find_first_not_of("0123456789") == std::string::npos ? v->text
                                                                                      : std::string();
  };
  std::string author = str("channel");
  if (author.empty()) author = str("uploader");
  std::string duration;
  if (const JsonScalar* v = member(o, "duration"); isNumber(v)) {
    double sec = std::strtod(v->text.c_str(), nullptr);
    if (std::isfinite(sec) && sec >= 0 && sec < 1e9) {
      long long total = std::llround(sec);
      // Minutes are not wrapped into hours: 3725 seconds becomes "62M5S".
      duration = std::to_string(total / 60) + "M" + std::to_string(total % 60) + "S";
    }
  }
  text = "Título: " + str("title") + "\n";
  text += "Autor: " + author + "\n";
  text += "Duração: " + duration + "\n";
  text += "Visualizações: " + count("view_count") + "\n";
  text += "Likes: " + count("like_count") + "\n";
  text += "Data de publicação: " + formatUploadDate(str("upload_date")) + "\n";
  text += "Descrição:\n";
  std::string description;
  // The description keeps its line breaks; each line is cleaned and trimmed separately.
  if (const JsonScalar* v = member(o, "description"); v && v->isString) description = v->text;
  size_t start = 0;
  // A do-while, so an empty description still adds one empty line; a trailing '\n' also yields a
  // final empty line, because start then equals the size.
  do {
    size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    text += trimmed(blankControls(std::string_view(description).substr(start, end - start), false));
    text += '\n';
    start = end + 1;
  } while (start <= description.size() && !description.empty());
  return true;
}

std::string logSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(text, i);
    unsigned char c = text[i];
    // Invalid bytes, C0 controls and DEL are written as \xHH, so log lines stay on one line: ESC
    // becomes "\x1B".
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      escape(c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      escape(c);
      escape(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string backendFailureReason(std::string_view errors) {
  switch (fmytdlp::classifyErrors(errors)) {
    case fmytdlp::ErrorKind::Network: return "Sem conexão com a internet (o módulo de vídeo não alcançou o site).";
    case fmytdlp::ErrorKind::BotWall:
      return "O YouTube pediu que se confirme que não é um robô. Usar os cookies do seu navegador, "
             "onde você entrou no YouTube, resolve (F9, cookies do navegador).";
    default: break;
  }
  // Kinds without a fixed text fall back to the last diagnostic line, with any "ERROR:" prefix and
  // its leading spaces removed.
  std::string_view last = fmytdlp::diagnosisLine(errors);
  if (last.substr(0, 6) == "ERROR:") last.remove_prefix(6);
  while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
  std::string why = cleanField(last);
  if (why.size() > 200) {
    // Steps back over UTF-8 continuation bytes so the cut at byte 200 never splits a multibyte
    // character.
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
    why = why.substr(0, cut) + "...";
  }
  std::string reason = "O módulo de vídeo (yt-dlp) falhou";
  if (!why.empty()) reason += ": " + why;
  return reason + ". Atualizar o módulo de vídeo (F9, opção A) pode resolver.";
}

bool resultLine(std::string_view json, int64_t now, std::string& line) {
  JsonObject o;
  if (!parseJsonObject(json, o)) return false;
  const JsonScalar* id = member(o, "id");
  // A result without a valid id produces no line; the caller still counts the object as read.
  if (!id || !id->isString || !validVideoId(id->text)) return false;
  std::string title, duration, author, views, published;
  if (const JsonScalar* v = member(o, "title"); v && v->isString) title = v->text;
  // A numeric duration is preferred; the site's own duration_string is used only when no number is
  // present.
  if (const JsonScalar* v = member(o, "duration"); isNumber(v))
    duration = formatDuration(std::strtod(v->text.c_str(), nullptr));
  else if (const JsonScalar* s = member(o, "duration_string"); s && s->isString)
    duration = s->text;
  // The first non-empty of channel and uploader wins.
  for (const char* key : {"channel", "uploader"}) {
    const JsonScalar* v = member(o, key);
    if (v && v->isString && !v->text.empty()) {
      author = v->text;
      break;
    }
  }
  if (const JsonScalar* v = member(o, "view_count"); isNumber(v)) {
    double n = std::strtod(v->text.c_str(), nullptr);
    if (std::isfinite(n) && n >= 0) {
      // Up to 19 digits always fit in uint64_t, so such text is converted exactly; other numbers
      // go through the double, capped near UINT64_MAX.
      uint64_t count = v->text.find_first_not_of("0123456789") == std::string::npos &&
                               v->text.size() < 20
                           ? std::strtoull(v->text.c_str(), nullptr, 10)
                           : (n < 1.8e19 ? static_cast<uint64_t>(n) : UINT64_MAX);
      views = formatViews(count);
    }
  }
  if (const JsonScalar* v = member(o, "upload_date"); v && v->isString)
    published = formatUploadDate(v->text);
  // A relative age from timestamp, or else from release_timestamp, is used only when upload_date
  // gives no date.
  if (published.empty()) {
    for (const char* key : {"timestamp", "release_timestamp"}) {
      const JsonScalar* v = member(o, key);
      if (!isNumber(v)) continue;
      double t = std::strtod(v->text.c_str(), nullptr);
      // The bound keeps the cast to int64_t in range; a value outside it is ignored and the next
      // key is tried.
      if (std::isfinite(t) && std::fabs(t) < 1e15) {
        published = formatAge(static_cast<int64_t>(t), now);
        break;
      }
    }
  }
  // Six fields separated by backslashes, in the order title, id, duration, author, views,
  // published. The id needs no cleaning because validVideoId already limited its characters.
  line = cleanField(title) + "\\" + id->text + "\\" + cleanField(duration) + "\\" +
         cleanField(author) + "\\" + cleanField(views) + "\\" + cleanField(published);
  return true;
}

bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool percentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Form encoding: '+' stands for a space, and "%41" decodes to 'A'.
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A '%' without two following characters, as in "%4", or with non-hex digits, fails the
      // whole decode. Decoded bytes may be any value, including NUL.
      if (i + 2 >= text.size()) return false;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether the header lines name this service by one of its loopback names and
// carry none of the headers a browser adds to what a page asks for: Origin,
// Referer, and the Sec- headers no page can set (Sec-Fetch-Site marks an
// image or a form sent from another site). The family's programs send none.
bool localCaller(std::string_view headers, int port) {
  // Counts Host headers, because a request is accepted only when it carries exactly one.
  int hosts = 0;
  bool hostOk = false;
  while (!headers.empty()) {
    size_t eol = headers.find('\n');
    std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lowerAscii(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Any Origin, Referer or Sec- header rejects the request at once, whatever order the headers
    // come in.
    if (name == "origin" || name == "referer" || name.rfind("sec-", 0) == 0) return false;
    if (name != "host") continue;
    ++hosts;
    std::string host = lowerAscii(value);
    // A bracketed IPv6 host with no port ends in ']', so its inner colons are not taken as a port:
    // "[::1]:8765" splits into "[::1]" and "8765".
    size_t portColon = host.rfind(':');
    if (portColon != std::string::npos && host.back() != ']') {
      std::string digits = host.substr(portColon + 1);
      host.resize(portColon);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
          digits.size() > 5 || (port > 0 && std::atoi(digits.c_str()) != port))
        continue;
    }
    // A Host with a wrong or malformed port is skipped above, leaving hostOk false; the five-digit
    // limit keeps atoi within range.
    hostOk = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  }
  return hosts == 1 && hostOk;
}

int parseDetails(std::string_view params, Request& request) {
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    // Only the first "id=" pair counts; other pairs are ignored, and a query without one gives
    // 400.
    if (pair.substr(0, 3) != "id=") continue;
    std::string id;
    if (!percentDecode(pair.substr(3), id) || !validVideoId(id)) return 400;
    request.id = id;
    return 200;
  }
  return 400;
}

}  // namespace

int parseRequest(std::string_view head, int port, Request& request) {
  size_t eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t s1 = line.find(' ');
  if (s1 == std::string_view::npos) return 400;
  size_t s2 = line.find(' ', s1 + 1);
  // The request line must have exactly three parts separated by single spaces.
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return 400;
  std::string_view method = line.substr(0, s1);
  std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
  std::string_view version = line.substr(s2 + 1);
  if (method != "GET" || version.substr(0, 7) != "HTTP/1." || target.empty() || target[0] != '/')
    return 400;
  // The caller check comes before path routing, so a foreign caller gets 403 even for an unknown
  // path.
  if (!localCaller(eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1), port))
    return 403;
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view params = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path == "/rvbusca/detalhes" || path == "/rvbusca/detalhes/") return parseDetails(params, request);
  if (path != "/rvbusca/" && path != "/rvbusca") return 404;
  bool haveQuery = false, haveLimit = false;
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string name, value;
    if (!percentDecode(pair.substr(0, eq), name)) return 400;
    if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), value)) return 400;
    if (name == "q") {
      if (!validUtf8(value)) return 400;
      request.query = value;
      haveQuery = true;
    } else if (name == "limite") {
      // limite must be plain digits. Leading zeros are ignored when sizing, so "0007" gives 7,
      // while five or more significant digits go straight to kMaxLimit without calling atoi.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return 400;
      size_t digits = value.find_first_not_of('0');
      std::string_view significant =
          digits == std::string::npos ? std::string_view() : std::string_view(value).substr(digits);
      request.limit = significant.size() > 4 ? kMaxLimit
                                             : std::min(kMaxLimit, std::atoi(value.c_str()));
      haveLimit = true;
    }
  }
  // Both q and limite are required; a repeated name keeps its last value, and unknown names are
  // ignored.
  return haveQuery && haveLimit ? 200 : 400;
}

}  // namespace rvbusca
