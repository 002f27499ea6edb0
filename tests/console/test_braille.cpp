// Braille: Portuguese transcription, the display's cells and keys, and the
// chord keyboard on the memory surface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/fmFocus80.h"
#include "console/fmbrunif.h"
#include "console/fmwin.h"
#include "platform/braille.h"
#include "tests/console/key_script.h"
#include "platform/memory_backend.h"
#include "tests/support/test_env.h"

using platform::InputEvent;
using platform::Modifiers;
using platform::VKey;

namespace {

// Transcription --------------------------------------------------------------

struct Case {
  const char* text;  // Windows-1252
  const char* braille;
};

// Each case starts from a reset state because textToBraille keeps state between calls. The cases
// show several rules. '{' marks a capital and is doubled for a run of capitals. '~' switches back
// to lowercase after capitals, or after a number before a letter a to j ('2a' but not '5k'). '#'
// opens a number whose digits 1 to 9 and 0 become a to j. The number stays open across '.' before
// three digits ('1.000') but reopens before '5' in '1.5'. Empty input gives empty output.
TEST(Transcription, PortugueseCases) {
  const Case cases[] = {
      {"Ana", "{ana"},
      {"ANA", "{{ana"},
      {"ANAlise", "{{ana~lise"},
      {"A", "{a"},
      {"\xC1GUA", "{{\xE1gua"},
      {"a\xD7" "b", "a\xD7" "b"},  // the multiplication sign is neither capital nor letter
      {"\xDF", "\xAC" "b"},
      {"\xE6", "\xE6"},
      {"12", "#ab"},
      {"3,14", "#c,ad"},
      {"1.000", "#a.jjj"},
      {"1.5", "#a.#e"},
      {"12.05.2020", "#ab.#je.bjbj"},
      {"2a", "#b~a"},
      {"5k", "#ek"},
      {"$5", "$#e"},
      {"1\xBA", "#,o"},
      {"2as.", "#;as"},
      {"10a.", "#,}a"},
      {"(2+3)", "\xEA#b+#c\xE3"},
      {"(ver 2)", "(.ver #b\\)"},
      {"`3/4", "#:4"},
      {"`x", "\xD7"},
      {"\xBD", "#,b"},
      {"\x93oi\x94", "\"oi\""},
      {"", ""},
      {"Qual sua busca: ", "{qual sua busca: "},
      {"\x85 \x96 \xAB", "... -- \\\""},
  };
  for (const Case& c : cases) {
    // Without this reset, state such as an open text-form parenthesis would leak from one case
    // into the next.
    fmbrunif::resetBrailleState();
    EXPECT_EQ(fmbrunif::textToBraille(c.text), c.braille) << c.text;
  }
}

// textToBraille remembers an open text-form parenthesis across calls. The first row opens one with
// '(' before a letter, so the ')' after a digit in the next row closes it in text form ('\)').
// Repeating that row with nothing open gives the math form.
TEST(Transcription, TextParenthesisCarriesOverToTheNextRow) {
  fmbrunif::resetBrailleState();
  fmbrunif::textToBraille("(a");
  EXPECT_EQ(fmbrunif::textToBraille("1)"), "#a\\)");
  // The parenthesis in text form closed it: a ")" after a digit is math again.
  EXPECT_EQ(fmbrunif::textToBraille("1)"), "#a\xE3");
}

// Feeds every suffix of the bytes 1 to 255 to textToBraille, so each byte is also seen first in
// its input. State is reset only once, so whatever one call leaves behind carries into the next.
// Every byte 0 to 255 also goes to brailleCell. Nothing is compared: the test only requires that
// no call crashes.
TEST(Transcription, EveryByteTranscribesWithinBounds) {
  fmbrunif::resetBrailleState();
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (size_t start = 0; start < all.size(); ++start) fmbrunif::textToBraille(all.substr(start));
  for (int c = 0; c < 256; ++c) fmbrunif::brailleCell(static_cast<uint8_t>(c));
  SUCCEED();
}

TEST(Transcription, CellsOfTheSigns) {
  // Builds an 8-bit mask where dot n sets bit n-1, so "3456" gives 4+8+16+32 = 60.
  auto dots = [](const char* numbers) {
    uint8_t d = 0;
    for (const char* p = numbers; *p; ++p) d = static_cast<uint8_t>(d | (1 << (*p - '1')));
    return d;
  };
  EXPECT_EQ(fmbrunif::brailleCell('a'), dots("1"));
  EXPECT_EQ(fmbrunif::brailleCell('{'), dots("46"));    // capital sign
  EXPECT_EQ(fmbrunif::brailleCell('#'), dots("3456"));  // number sign
  EXPECT_EQ(fmbrunif::brailleCell('~'), dots("5"));     // letter sign
  EXPECT_EQ(fmbrunif::brailleCell('.'), dots("3"));
  EXPECT_EQ(fmbrunif::brailleCell(0xE7), dots("12346"));  // ç
  EXPECT_EQ(fmbrunif::brailleCell(0xE3), dots("345"));    // ã
  EXPECT_EQ(fmbrunif::brailleCell(0xE1), dots("12356"));  // á
  EXPECT_EQ(fmbrunif::brailleCell(7), 0);                 // control characters
  EXPECT_EQ(fmbrunif::brailleCell(0xA4), 0);              // no six-dot cell
  // cellsToUnicode adds each cell's dot mask to U+2800, the start of the Unicode braille block.
  // '{' (dots 4 and 6, 8+32 = 0x28) gives U+2828, 'a' gives U+2801 and 'n' (dots 1345, 1+4+8+16 =
  // 0x1D) gives U+281D.
  EXPECT_EQ(fmbrunif::cellsToUnicode("{ana"), "\u2828\u2801\u281D\u2801");
}

// Display keys --------------------------------------------------------------------

struct KeyResult {
  // brailleDisplayKeys fills both fields through its reference parameters. The tests read
  // character for chords and code for the other keys.
  uint8_t character, code;
};

// Presses a chord and returns what its release gives. The bits shifted left by 8 with first
// argument 1 are the press, which must give no character yet; the call with 3 is the release that
// completes the chord. Dots 1 to 8 are bits 0 to 7, and 0x100, 0x200 and 0x8000 are further keys,
// as the calls below show.
KeyResult chord(uint32_t bits) {
  KeyResult r{};
  fmFocus80::brailleDisplayKeys(1, bits << 8, r.character, r.code);
  EXPECT_EQ(r.character, 0);
  fmFocus80::brailleDisplayKeys(1, 3, r.character, r.code);
  return r;
}

// With first argument 2 or 3, the result comes from one call without the release step that chord
// uses.
TEST(DisplayKeys, ChordsAndControls) {
  KeyResult r{};
  fmFocus80::brailleDisplayKeys(2, 5, r.character, r.code);
  EXPECT_EQ(r.character, '?');
  fmFocus80::brailleDisplayKeys(3, 64, r.character, r.code);
  EXPECT_EQ(r.code, 72);
  fmFocus80::brailleDisplayKeys(3, 32, r.character, r.code);
  EXPECT_EQ(r.code, 80);
  fmFocus80::brailleDisplayKeys(1, 3, r.character, r.code);  // release of nothing
  EXPECT_EQ(r.character, 0);
  EXPECT_EQ(r.code, 0);

  // Dots 7 and 8 alone give 8 and 13, and together 27 (backspace, carriage return and escape in
  // ASCII). Combined with other dots, dot 7 capitalises and dot 8 is ignored.
  EXPECT_EQ(chord(64).character, 8);
  EXPECT_EQ(chord(128).character, 13);
  EXPECT_EQ(chord(192).character, 27);
  EXPECT_EQ(chord(32768).character, ' ');
  EXPECT_EQ(chord(0x100).code, 71);
  EXPECT_EQ(chord(0x200).code, 79);
  EXPECT_EQ(chord(0x8000 | 1).character, 1);   // space with dot 1: Ctrl+A
  EXPECT_EQ(chord(1 | 2).character, 'b');
  EXPECT_EQ(chord(4).character, '.');          // the display reads dot 3 as a period
  EXPECT_EQ(chord(1 | 16 | 32).character, '@');
  EXPECT_EQ(chord(64 | 1 | 2).character, 'B');  // dot 7 makes a capital
  EXPECT_EQ(chord(128 | 1).character, 'a');      // dot 8 adds nothing
  // Every combination of dots 1-8 stays inside the 64-entry table.
  for (uint32_t bits = 1; bits < 256; ++bits) chord(bits);
}

// The display's PC keys give the keyboard's codes, Ctrl and Shift included.
TEST(DisplayKeys, PcKeysGiveTheKeyboardsCodes) {
  using Kind = platform::braille::Key::Kind;
  // Each entry pairs a PC key and its Ctrl and Shift state with the code displayKey must report.
  // The character must stay 0 for every one of these keys.
  const struct {
    VKey key;
    bool ctrl, shift;
    uint8_t code;
  } cases[] = {
      {VKey::F1, false, false, 59},     {VKey::F10, false, false, 68},   {VKey::F11, false, false, 69},
      {VKey::F12, false, false, 70},    {VKey::F1, true, false, 94},     {VKey::F11, true, false, 104},
      {VKey::F12, true, false, 105},    {VKey::PageUp, true, false, 132}, {VKey::PageDown, true, false, 118},
      {VKey::Up, true, false, 113},     {VKey::Down, true, false, 114},  {VKey::Home, true, false, 119},
      {VKey::Left, true, false, 115},   {VKey::Insert, false, false, 82}, {VKey::Insert, false, true, 254},
      {VKey::Insert, true, false, 255}, {VKey::PageUp, false, false, 73},
  };
  for (const auto& c : cases) {
    platform::braille::Key key;
    // Kind::Pc makes displayKey map the key like the keyboard does rather than read it as braille
    // dots.
    key.kind = Kind::Pc;
    key.vkey = c.key;
    key.ctrl = c.ctrl;
    key.shift = c.shift;
    KeyResult r{};
    fmFocus80::displayKey(key, r.character, r.code);
    EXPECT_EQ(r.character, 0);
    EXPECT_EQ(r.code, c.code) << static_cast<int>(c.key) << " ctrl " << c.ctrl << " shift " << c.shift;
  }
}

// Chord keyboard ------------------------------------------------------------------

constexpr Modifiers kNone{};
// The first two modifier flags set and the third clear; with F11 and F12 this switches chord modes
// in ModeKeys.
constexpr Modifiers kCtrlShift{true, true, false};

class Chords : public ::testing::Test {
 protected:
  // Installs a fresh memory backend for each test. fmwin takes ownership of it, and mem keeps only
  // a non-owning pointer for injecting input.
  void SetUp() override {
    auto b = std::make_unique<platform::MemoryBackend>();
    mem = b.get();
    fmwin::useBackend(std::move(b));
    fmwin::ensureConsoleWindow();
    // Drops keys an earlier test may have left in fmwin's queue.
    fmwin::clearKeyQueue();
  }
  // The chord mode lives in fmwin, so it is switched off here to keep it from reaching the next
  // test.
  void TearDown() override { fmwin::setBrailleKeyboardMode(0); }

  // Both helpers send ' ' as Space and any other char as Letter carrying that byte. down injects a
  // press with no modifiers, while up builds the KeyUp event by hand. In chords F, D, S, J, K and
  // L are dots 1 to 6 and space is the space key.
  void down(char key) { mem->injectKey(key == ' ' ? VKey::Space : VKey::Letter, kNone, static_cast<uint8_t>(key)); }
  void up(char key, Modifiers mods = kNone) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::KeyUp;
    ev.vkey = key == ' ' ? VKey::Space : VKey::Letter;
    ev.ch = static_cast<uint8_t>(key);
    ev.mods = mods;
    mem->inject(ev);
  }
  // Presses the keys together, then releases them in the same order.
  void press(const std::string& keys) {
    for (char k : keys) down(k);
    for (char k : keys) up(k);
  }
  // Pumps the injected events through fmwin first, then drains whatever reached the key queue.
  std::string typed() {
    fmwin::pumpMessages();
    std::string out;
    while (fmwin::keyCount() > 0) out += static_cast<char>(fmwin::readKey());
    return out;
  }

  testenv::ScratchSettings settings;
  platform::MemoryBackend* mem = nullptr;
};

// In mode 1 a chord is sent only once every held key is up. F down, D down, F up gives nothing; D
// up then gives 'b' (dots 1 and 2). Space alone gives a space, and space with dot 1 gives byte 1.
TEST_F(Chords, PlainChords) {
  fmwin::setBrailleKeyboardMode(1);
  down('F');
  down('D');
  up('F');
  EXPECT_EQ(typed(), "");  // D is still held
  up('D');
  EXPECT_EQ(typed(), "b");
  press(" ");
  EXPECT_EQ(typed(), " ");
  press(" F");
  EXPECT_EQ(typed(), "\x01");
  // Another letter released with no chord key held completes an empty chord.
  up('A');
  EXPECT_EQ(typed(), " ");
  // Letters typed the usual way give nothing while chords are on.
  mem->injectChar('x');
  EXPECT_EQ(typed(), "");
}

// Mode 2 adds the number and capital signs. After dots 3456 the letters a to j come out as digits
// until dot 5, which ends the number and is passed on as '~'. Dots 46 capitalise the next letter;
// given twice they capitalise every letter until a space.
TEST_F(Chords, NumberAndCapitalSigns) {
  fmwin::setBrailleKeyboardMode(2);
  press("SJKL");  // 3456: number sign
  press("F");
  press("FD");
  EXPECT_EQ(typed(), "12");
  press("K");  // dot 5 ends the number
  press("F");
  EXPECT_EQ(typed(), "~a");
  press("JL");  // 46: capital sign
  press("F");
  EXPECT_EQ(typed(), "A");
  press("JL");
  press("JL");
  press("F");
  press("FD");
  EXPECT_EQ(typed(), "AB");
  press(" ");  // Space ends the capitals
  press("F");
  EXPECT_EQ(typed(), " a");
}

// With keyReleases false the surface reports no key-ups, so no chord could complete. The request
// for mode 1 is refused, the mode stays 0 and the reason is spoken once.
TEST_F(Chords, ASurfaceWithoutKeyReleasesSaysSoInPortuguese) {
  mem->keyReleases = false;
  testconsole::SpeechLog log(settings);
  fmwin::setBrailleKeyboardMode(1);
  EXPECT_EQ(fmwin::brailleKeyboardMode(), 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "texto: Teclado braille não disponível aqui: as teclas soltas não são informadas."}));
}

// After Ctrl+Shift+F12 chords are off, so an ordinary character comes through unchanged.
TEST_F(Chords, ModeKeys) {
  fmwin::setBrailleKeyboardMode(2);
  mem->injectKey(VKey::F11, kCtrlShift);
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::brailleKeyboardMode(), 1);
  mem->injectKey(VKey::F12, kCtrlShift);
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::brailleKeyboardMode(), 0);
  mem->injectChar('x');
  EXPECT_EQ(typed(), "x");
}

}  // namespace
