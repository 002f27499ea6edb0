// The text side of the search service: a small JSON reader for yt-dlp's
// dump, the result-line fields, and the request parser.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text1252.h"
#include "rvbusca/rvbusca.h"

namespace rvbusca {

namespace {

constexpr int kMaxJsonDepth = 64;

using platform::appendUtf8;

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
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
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  bool object(JsonObject& out) {
    blanks();
    if (!take('{')) return false;
    blanks();
    if (take('}')) return atEnd();
    for (;;) {
      blanks();
      std::string key;
      if (peek() != '"' || !string(key)) return false;
      blanks();
      if (!take(':')) return false;
      blanks();
      JsonScalar value;
      char c = peek();
      if (c == '"') {
        value.isString = true;
        if (!string(value.text)) return false;
        out[key] = std::move(value);
      } else if (c == '{' || c == '[') {
        if (!skipValue(1)) return false;
      } else {
        if (!scalar(value.text)) return false;
        out[key] = std::move(value);
      }
      blanks();
      if (take(',')) continue;
      if (take('}')) return atEnd();
      return false;
    }
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool take(char c) {
    if (peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool atEnd() {
    blanks();
    return i_ == s_.size();
  }

  bool hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    i_ += 4;
    return true;
  }

  // At the opening quote; `out` receives the decoded text (null when only
  // skipping).
  bool string(std::string& out) {
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        size_t n = utf8SequenceLength(s_, i_);
        if (n == 0) {
          appendUtf8(out, 0xFFFD);
          ++i_;
        } else {
          out.append(s_.substr(i_, n));
          i_ += n;
        }
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            size_t save = i_;
            uint32_t low;
            if (s_.substr(i_, 2) == "\\u" && (i_ += 2, hex4(low)) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // A high surrogate without its pair: the next escape is read again on its own.
              i_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool scalar(std::string& out) {
    for (const char* word : {"null", "true", "false"}) {
      std::string_view w(word);
      if (s_.substr(i_, w.size()) == w) {
        i_ += w.size();
        out = word;
        return true;
      }
    }
    size_t start = i_;
    bool digit = false;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c >= '0' && c <= '9') digit = true;
      else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
      ++i_;
    }
    if (!digit) return false;
    out = std::string(s_.substr(start, i_ - start));
    return true;
  }

  bool skipValue(int depth) {
    if (depth > kMaxJsonDepth) return false;
    char open = peek();
    char close = open == '{' ? '}' : ']';
    ++i_;
    blanks();
    if (take(close)) return true;
    for (;;) {
      blanks();
      if (open == '{') {
        std::string key;
        if (peek() != '"' || !string(key)) return false;
        blanks();
        if (!take(':')) return false;
        blanks();
      }
      char c = peek();
      std::string ignored;
      if (c == '"') {
        if (!string(ignored)) return false;
      } else if (c == '{' || c == '[') {
        if (!skipValue(depth + 1)) return false;
      } else if (!scalar(ignored)) {
        return false;
      }
      blanks();
      if (take(',')) continue;
      return take(close);
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

const JsonScalar* member(const JsonObject& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

bool isNumber(const JsonScalar* v) {
  return v && !v->isString && v->text != "null" && v->text != "true" && v->text != "false";
}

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
  JsonReader reader(text);
  return reader.object(out);
}

std::string formatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return {};
  long long total = std::llround(seconds);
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
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out + " visualizações";
}

std::string formatAge(int64_t timestamp, int64_t now) {
  if (timestamp > now) return {};
  int64_t d = now - timestamp;
  constexpr int64_t minute = 60, hour = 3600, day = 86400;
  if (d < minute) return plural(d < 1 ? 1 : d, "segundo", "segundos");
  if (d < hour) return plural(d / minute, "minuto", "minutos");
  if (d < day) return plural(d / hour, "hora", "horas");
  if (d < 7 * day) return plural(d / day, "dia", "dias");
  if (d < 30 * day) return plural(d / (7 * day), "semana", "semanas");
  if (d < 365 * day) return plural(d / (30 * day), "mês", "meses");
  return plural(d / (365 * day), "ano", "anos");
}

std::string formatUploadDate(std::string_view d) {
  if (d.size() != 8) return {};
  for (char c : d)
    if (c < '0' || c > '9') return {};
  return std::string(d.substr(6, 2)) + "/" + std::string(d.substr(4, 2)) + "/" +
         std::string(d.substr(0, 4));
}

std::string cleanField(std::string_view text) {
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
    if (n == 1 && (c < 0x20 || c == 0x7F || c == '\\')) out += ' ';
    else out.append(text.substr(i, n));
    i += n;
  }
  // The reader of these lines cuts records at "<n>".
  for (size_t p = out.find("<n>"); p != std::string::npos; p = out.find("<n>", p)) out[p] = ' ';
  return out;
}

bool resultLine(std::string_view json, int64_t now, std::string& line) {
  JsonObject o;
  if (!parseJsonObject(json, o)) return false;
  const JsonScalar* id = member(o, "id");
  if (!id || !id->isString || id->text.empty()) return false;
  for (char c : id->text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  std::string title, duration, author, views, published;
  if (const JsonScalar* v = member(o, "title"); v && v->isString) title = v->text;
  if (const JsonScalar* v = member(o, "duration"); isNumber(v))
    duration = formatDuration(std::strtod(v->text.c_str(), nullptr));
  else if (const JsonScalar* s = member(o, "duration_string"); s && s->isString)
    duration = s->text;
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
      uint64_t count = v->text.find_first_not_of("0123456789") == std::string::npos &&
                               v->text.size() < 20
                           ? std::strtoull(v->text.c_str(), nullptr, 10)
                           : (n < 1.8e19 ? static_cast<uint64_t>(n) : UINT64_MAX);
      views = formatViews(count);
    }
  }
  if (const JsonScalar* v = member(o, "upload_date"); v && v->isString)
    published = formatUploadDate(v->text);
  if (published.empty()) {
    for (const char* key : {"timestamp", "release_timestamp"}) {
      const JsonScalar* v = member(o, key);
      if (!isNumber(v)) continue;
      double t = std::strtod(v->text.c_str(), nullptr);
      if (std::isfinite(t) && std::fabs(t) < 1e15) {
        published = formatAge(static_cast<int64_t>(t), now);
        break;
      }
    }
  }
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
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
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

int parseRequest(std::string_view head, Request& request) {
  size_t eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t s1 = line.find(' ');
  if (s1 == std::string_view::npos) return 400;
  size_t s2 = line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return 400;
  std::string_view method = line.substr(0, s1);
  std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
  std::string_view version = line.substr(s2 + 1);
  if (method != "GET" || version.substr(0, 7) != "HTTP/1." || target.empty() || target[0] != '/')
    return 400;
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (path != "/rvbusca/" && path != "/rvbusca") return 404;
  std::string_view params = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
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
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return 400;
      size_t digits = value.find_first_not_of('0');
      std::string_view significant =
          digits == std::string::npos ? std::string_view() : std::string_view(value).substr(digits);
      request.limit = significant.size() > 4 ? kMaxLimit
                                             : std::min(kMaxLimit, std::atoi(value.c_str()));
      haveLimit = true;
    }
  }
  return haveQuery && haveLimit ? 200 : 400;
}

}  // namespace rvbusca
