#include "platform/term_keys.h"

#include "platform/text1252.h"

namespace platform {

namespace {

using Kind = InputEvent::Kind;

constexpr size_t kMaxSequence = 64;  // longer CSI sequences are junk and dropped
constexpr int kMaxParams = 8;

InputEvent charEvent(uint8_t ch, Modifiers mods = {}) {
  InputEvent ev;
  ev.kind = Kind::Char;
  ev.ch = ch;
  ev.mods = mods;
  return ev;
}

InputEvent keyEvent(VKey key, Modifiers mods = {}, uint8_t ch = 0) {
  InputEvent ev;
  ev.kind = Kind::KeyDown;
  ev.vkey = key;
  ev.ch = ch;
  ev.mods = mods;
  return ev;
}

InputEvent simpleEvent(Kind kind) {
  InputEvent ev;
  ev.kind = kind;
  return ev;
}

// xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
Modifiers modsFromParam(long m) {
  Modifiers mods;
  if (m < 2) return mods;
  long bits = m - 1;
  mods.shift = bits & 1;
  mods.alt = bits & 2;
  mods.ctrl = bits & 4;
  return mods;
}

// A character key with modifiers, reported as a code point (CSI u,
// modifyOtherKeys, Esc prefix). Follows what the window's keyboard produces.
void emitCodepoint(char32_t cp, Modifiers mods, std::vector<InputEvent>& out) {
  switch (cp) {
    case 13: out.push_back(charEvent(13, mods)); return;
    case 9: out.push_back(charEvent(9, mods)); return;
    case 27: out.push_back(charEvent(27, mods)); return;
    case 8:
    case 127: out.push_back(charEvent(8, mods)); return;
    default: break;
  }
  bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  bool digit = cp >= '0' && cp <= '9';
  if (mods.alt && (letter || digit)) {
    uint8_t c = static_cast<uint8_t>(cp);
    if (letter) c = static_cast<uint8_t>(c & ~0x20);
    out.push_back(keyEvent(letter ? VKey::Letter : VKey::Digit, mods, c));
    return;
  }
  if (mods.ctrl) {
    if (letter) {
      out.push_back(charEvent(static_cast<uint8_t>(cp & 0x1F), mods));
    } else if (cp == ' ') {
      out.push_back(charEvent(' ', mods));
    } else if (cp == '[' || cp == '\\' || cp == ']') {
      out.push_back(charEvent(static_cast<uint8_t>(cp & 0x1F), mods));
    }
    return;  // other Ctrl combinations give no character
  }
  if (letter && mods.shift && cp >= 'a') cp -= 0x20;
  int b = unicodeToAnsi(cp);
  if (cp < 32 || cp == 127 || (cp >= 0x80 && cp < 0xA0)) return;
  // A character the code page lacks (an emoji) is left out, not typed as '?'.
  if (b < 0) return;
  out.push_back(charEvent(static_cast<uint8_t>(b), mods));
}

void emitControlByte(uint8_t b, const TermKeyOptions& opt, std::vector<InputEvent>& out) {
  Modifiers ctrl;
  ctrl.ctrl = true;
  switch (b) {
    case 13: out.push_back(charEvent(13)); return;
    case 10:
      out.push_back(opt.lfIsEnter ? charEvent(13) : charEvent(13, ctrl));
      return;
    case 9: out.push_back(charEvent(9)); return;
    case 127: out.push_back(charEvent(8)); return;
    case 8: out.push_back(charEvent(8, ctrl)); return;
    case 0: out.push_back(charEvent(' ', ctrl)); return;
    default: out.push_back(charEvent(b, ctrl)); return;
  }
}

VKey tildeKey(long n) {
  switch (n) {
    case 1: case 7: return VKey::Home;
    case 2: return VKey::Insert;
    case 3: return VKey::Delete;
    case 4: case 8: return VKey::End;
    case 5: return VKey::PageUp;
    case 6: return VKey::PageDown;
    case 11: return VKey::F1;
    case 12: return VKey::F2;
    case 13: return VKey::F3;
    case 14: return VKey::F4;
    case 15: return VKey::F5;
    case 17: return VKey::F6;
    case 18: return VKey::F7;
    case 19: return VKey::F8;
    case 20: return VKey::F9;
    case 21: return VKey::F10;
    case 23: return VKey::F11;
    case 24: return VKey::F12;
    default: return VKey::None;
  }
}

VKey letterKey(uint8_t final) {
  switch (final) {
    case 'A': return VKey::Up;
    case 'B': return VKey::Down;
    case 'C': return VKey::Right;
    case 'D': return VKey::Left;
    case 'H': return VKey::Home;
    case 'F': return VKey::End;
    case 'P': return VKey::F1;
    case 'Q': return VKey::F2;
    case 'R': return VKey::F3;
    case 'S': return VKey::F4;
    default: return VKey::None;
  }
}

// The kitty protocol's private-use codes for keypad and other keys.
void emitKittyFunctional(long code, Modifiers mods, std::vector<InputEvent>& out) {
  if (code >= 57399 && code <= 57408) {  // keypad digits
    emitCodepoint(static_cast<char32_t>('0' + (code - 57399)), mods, out);
    return;
  }
  VKey k = VKey::None;
  switch (code) {
    case 57409: emitCodepoint(',', mods, out); return;
    case 57410: emitCodepoint('/', mods, out); return;
    case 57411: emitCodepoint('*', mods, out); return;
    case 57412: emitCodepoint('-', mods, out); return;
    case 57413: emitCodepoint('+', mods, out); return;
    case 57414: emitCodepoint(13, mods, out); return;
    case 57415: emitCodepoint('=', mods, out); return;
    case 57417: k = VKey::Left; break;
    case 57418: k = VKey::Right; break;
    case 57419: k = VKey::Up; break;
    case 57420: k = VKey::Down; break;
    case 57421: k = VKey::PageUp; break;
    case 57422: k = VKey::PageDown; break;
    case 57423: k = VKey::Home; break;
    case 57424: k = VKey::End; break;
    case 57425: k = VKey::Insert; break;
    case 57426: k = VKey::Delete; break;
    default: return;  // modifier keys, media keys, F13 and up
  }
  out.push_back(keyEvent(k, mods));
}

struct Csi {
  uint8_t prefix = 0;  // '<', '>', '?' or 0
  long params[kMaxParams] = {};
  long sub[kMaxParams] = {};  // second ':' field (kitty event type)
  int count = 0;
  uint8_t final = 0;
};

// Parses ESC [ ... final starting at in[0] == ESC. Returns the length, 0 when
// unfinished, or -(length) for a malformed sequence to be skipped.
long parseCsi(const uint8_t* in, size_t n, Csi& csi) {
  size_t i = 2;
  if (i < n && (in[i] == '<' || in[i] == '>' || in[i] == '?' || in[i] == '=')) csi.prefix = in[i++];
  int field = 0;  // 0: main value, 1: first ':' sub-field, 2+: ignored
  bool any = false;
  for (; i < n; ++i) {
    uint8_t b = in[i];
    if (i >= kMaxSequence) return -static_cast<long>(i);
    if (b >= '0' && b <= '9') {
      if (csi.count == 0) csi.count = 1;
      if (csi.count <= kMaxParams) {
        long& v = field == 0 ? csi.params[csi.count - 1] : csi.sub[csi.count - 1];
        if (field <= 1 && v < 10000000) v = v * 10 + (b - '0');
      }
      any = true;
    } else if (b == ';') {
      if (csi.count == 0) csi.count = 1;
      ++csi.count;
      field = 0;
    } else if (b == ':') {
      if (csi.count == 0) csi.count = 1;
      ++field;
    } else if (b >= 0x20 && b <= 0x2F) {
      // intermediate bytes: nothing we decode uses them
    } else if (b >= 0x40 && b <= 0x7E) {
      csi.final = b;
      if (csi.count > kMaxParams) csi.count = kMaxParams;
      (void)any;
      return static_cast<long>(i + 1);
    } else {
      return -static_cast<long>(i);  // a byte that cannot be in a sequence
    }
  }
  return 0;
}

long param(const Csi& c, int i, long def) {
  return i < c.count && c.params[i] != 0 ? c.params[i] : def;
}

// A letter or Space reported as a key of its own (the kitty protocol with
// every key as an escape code): its press and release, for the braille
// chords. The character of a press comes separately.
void emitKeyEdge(long code, long eventType, Modifiers mods, std::vector<InputEvent>& out) {
  bool letter = code >= 'a' && code <= 'z';
  if (!letter && code != ' ') return;
  InputEvent ev = keyEvent(letter ? VKey::Letter : VKey::Space, mods,
                           static_cast<uint8_t>(letter ? code - 32 : ' '));
  if (eventType == 3) ev.kind = Kind::KeyUp;
  out.push_back(ev);
}

void emitCsi(const Csi& c, const TermKeyOptions& opt, std::vector<InputEvent>& out) {
  if (c.prefix == '<') {  // SGR mouse
    if (c.final != 'M') return;  // releases
    long b = param(c, 0, 0);
    if (b & 32) return;  // motion
    if (b & 64) {
      out.push_back(simpleEvent((b & 3) == 0 ? Kind::WheelUp : Kind::WheelDown));
      return;
    }
    switch (b & 3) {
      case 0: out.push_back(simpleEvent(Kind::MouseLeft)); break;
      case 1: out.push_back(simpleEvent(Kind::MouseMiddle)); break;
      case 2: out.push_back(simpleEvent(Kind::MouseRight)); break;
      default: break;
    }
    return;
  }
  if (c.prefix == '?' && c.final == 'u' && opt.kittyKeyboard) *opt.kittyKeyboard = true;
  if (c.prefix) return;  // replies to queries (kitty flags, device attributes)
  Modifiers mods = modsFromParam(param(c, 1, 1));
  switch (c.final) {
    case 'I': out.push_back(simpleEvent(Kind::FocusGained)); return;
    case 'O': out.push_back(simpleEvent(Kind::FocusLost)); return;
    case 'Z': {
      Modifiers m = mods;
      m.shift = true;
      out.push_back(charEvent(9, m));
      return;
    }
    case 'u': {
      long code = param(c, 0, 0);
      const long eventType = c.count >= 2 ? c.sub[1] : 0;
      if (!mods.alt && !mods.ctrl) emitKeyEdge(code, eventType, mods, out);
      if (eventType == 3) return;  // key release
      // With alternate keys reported, the shifted key's character ("!" for
      // Shift+1) comes as the code's first sub-field.
      if (mods.shift && c.sub[0] > 0) code = c.sub[0];
      if (code >= 57344) {
        emitKittyFunctional(code, mods, out);
      } else if (code > 0 && code <= 0x10FFFF) {
        emitCodepoint(static_cast<char32_t>(code), mods, out);
      }
      return;
    }
    case '~': {
      long n = param(c, 0, 0);
      if (n == 27) {  // modifyOtherKeys: CSI 27 ; mods ; code ~
        long code = param(c, 2, 0);
        if (code > 0 && code <= 0x10FFFF)
          emitCodepoint(static_cast<char32_t>(code), modsFromParam(param(c, 1, 1)), out);
        return;
      }
      if (n == 200 || n == 201) return;  // paste brackets
      VKey k = tildeKey(n);
      if (k != VKey::None) out.push_back(keyEvent(k, mods));
      return;
    }
    default: {
      VKey k = letterKey(c.final);
      if (k != VKey::None) out.push_back(keyEvent(k, mods));
      return;
    }
  }
}

// Text byte(s) at in[0] (not ESC, not a control byte). Returns bytes used, 0
// when a UTF-8 sequence is cut short.
size_t decodeText(const uint8_t* in, size_t n, bool final, Modifiers mods,
                  std::vector<InputEvent>& out) {
  char32_t cp;
  int len = decodeUtf8(in, n, cp);
  if (len == 0 && !final) return 0;
  if (len <= 0) {
    // Not UTF-8: take the byte as Windows-1252 (a piped Windows-1252 file).
    out.push_back(charEvent(in[0], mods));
    return 1;
  }
  emitCodepoint(cp, mods, out);
  return static_cast<size_t>(len);
}

}  // namespace

size_t decodeTerminalInput(const uint8_t* in, size_t n, const TermKeyOptions& opt,
                           std::vector<InputEvent>& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t* p = in + i;
    size_t left = n - i;
    uint8_t b = p[0];
    if (b == 27) {
      if (left == 1) {
        if (!opt.final) break;
        out.push_back(charEvent(27));
        i += 1;
        continue;
      }
      uint8_t b1 = p[1];
      if (b1 == '[') {
        Csi csi;
        long len = parseCsi(p, left, csi);
        if (len == 0) {
          if (!opt.final) break;
          // Cut short for good: Alt+[ then whatever followed, as typed.
          Modifiers alt;
          alt.alt = true;
          out.push_back(charEvent('[', alt));
          i += 2;
          continue;
        }
        if (len < 0) {
          i += static_cast<size_t>(-len);
          continue;
        }
        emitCsi(csi, opt, out);
        i += static_cast<size_t>(len);
        continue;
      }
      if (b1 == 'O') {
        if (left == 2) {
          if (!opt.final) break;
          Modifiers alt;
          alt.alt = true;
          out.push_back(keyEvent(VKey::Letter, alt, 'O'));
          i += 2;
          continue;
        }
        uint8_t f = p[2];
        VKey k = letterKey(f);
        if (k != VKey::None) {
          out.push_back(keyEvent(k));
        } else if (f == 'M') {
          out.push_back(charEvent(13));
        }
        i += 3;
        continue;
      }
      // Esc prefix: Alt with the key that follows.
      Modifiers alt;
      alt.alt = true;
      if (b1 == 27) {
        out.push_back(charEvent(27, alt));
        i += 2;
        continue;
      }
      if (b1 < 32 || b1 == 127) {
        std::vector<InputEvent> one;
        emitControlByte(b1, opt, one);
        for (auto& ev : one) {
          ev.mods.alt = true;
          out.push_back(ev);
        }
        i += 2;
        continue;
      }
      size_t used = decodeText(p + 1, left - 1, opt.final, alt, out);
      if (used == 0) break;
      i += 1 + used;
      continue;
    }
    if (b == 13 && opt.lfIsEnter) {
      if (left == 1 && !opt.final) break;  // CR LF is one Enter
      out.push_back(charEvent(13));
      i += (left > 1 && p[1] == 10) ? 2 : 1;
      continue;
    }
    if (b < 32 || b == 127) {
      emitControlByte(b, opt, out);
      i += 1;
      continue;
    }
    size_t used = decodeText(p, left, opt.final, {}, out);
    if (used == 0) break;
    i += used;
  }
  return i;
}

}  // namespace platform
