// The magnifier's strip, on a memory console that claims pixels.
#include <gtest/gtest.h>

#include <optional>

#include "console/FmCrt_console.h"
#include "console/fmAmplia.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "tests/console/key_script.h"

using namespace testconsole;

namespace {

// Reports 8x16-pixel cells so the console counts as one with pixels, and records each strip it is
// handed: a null pointer clears the copy, and every call, clearing or not, raises stripCalls.
class PixelBackend : public platform::MemoryBackend {
 public:
  int cellWidth() const override { return 8; }
  int cellHeight() const override { return 16; }
  void setMagnifierStrip(const platform::MagnifierStrip* s) override {
    if (s) strip = *s;
    else strip.reset();
    ++stripCalls;
  }
  std::optional<platform::MagnifierStrip> strip;
  int stripCalls = 0;
};

class Magnifier : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start<PixelBackend>();
    // mem was just created by start<PixelBackend>, so this downcast gives the same object.
    pixels = static_cast<PixelBackend*>(mem);
  }
  // Stops the magnifier after each test so the next one begins with it off.
  void TearDown() override { fmAmplia::stopMagnifier(); }
  void setZoom(const std::string& value) {
    FmCrt::writeSetting("BAIXAVISAO", "AMPLIACAO", value);
  }
  PixelBackend* pixels = nullptr;
};

TEST_F(Magnifier, ZoomSetting) {
  struct Case {
    const char* value;  // nullptr: missing
    bool on;
    int zoom;
  };
  // Missing, empty or "0" leave it off; "4" and "10" are kept; "12", "abc" and "-2" still turn it
  // on, but at zoom 3.
  const Case cases[] = {
      {nullptr, false, 0}, {"", false, 0}, {"0", false, 0}, {"4", true, 4},
      {"10", true, 10},    {"12", true, 3}, {"abc", true, 3}, {"-2", true, 3},
  };
  for (const Case& c : cases) {
    // Needed before each case because a zoom of 0 read while running keeps the magnifier on (see
    // the last test), which would hide the off cases.
    fmAmplia::stopMagnifier();
    if (c.value) setZoom(c.value);
    fmAmplia::loadMagnifierSettings();
    EXPECT_EQ(fmAmplia::magnifierState().on, c.on) << (c.value ? c.value : "missing");
    if (c.on) {
      EXPECT_EQ(fmAmplia::magnifierState().zoom, c.zoom) << c.value;
    }
  }
}

TEST_F(Magnifier, ColourSettingsFallBackToTheirDefaults) {
  FmCrt::writeSetting("BAIXAVISAO", "CORLETRA", "20");
  FmCrt::writeSetting("BAIXAVISAO", "CORFUNDO", "x");
  FmCrt::writeSetting("BAIXAVISAO", "CORCURSOR", "9");
  setZoom("2");
  fmAmplia::loadMagnifierSettings();
  // CORLETRA "20" and CORFUNDO "x" are rejected and give their defaults, 14 and 6, while CORCURSOR
  // "9" is kept.
  EXPECT_EQ(fmAmplia::magnifierState().letterColour, 14);
  EXPECT_EQ(fmAmplia::magnifierState().backgroundColour, 6);
  EXPECT_EQ(fmAmplia::magnifierState().cursorColour, 9);
}

TEST_F(Magnifier, WithoutPixelsTheMagnifierStaysOff) {
  // Replaces the pixel backend with the plain one for this test only.
  start();  // the plain memory console has no pixels, like a terminal
  setZoom("4");
  fmAmplia::loadMagnifierSettings();
  EXPECT_FALSE(fmAmplia::magnifierState().on);
  EXPECT_EQ(fmAmplia::takeTerminalNotice(), "");  // not a terminal: nothing to say
}

class TerminalLike : public platform::MemoryBackend {
 public:
  // Differs from the memory backend only in this name.
  const char* name() const override { return "terminal"; }
};

// On a terminal the user who asked for the magnifier is told once why there is none.
TEST_F(Magnifier, ATerminalSaysOnceThatTheMagnifierIsTheWindows) {
  start<TerminalLike>();
  setZoom("4");
  fmAmplia::loadMagnifierSettings();
  EXPECT_FALSE(fmAmplia::magnifierState().on);
  EXPECT_EQ(fmAmplia::takeTerminalNotice(),
            "A amplia\xE7\xE3o s\xF3 funciona na janela; no terminal, aumente a fonte do terminal com Ctrl+mais.");
  fmAmplia::loadMagnifierSettings();
  EXPECT_EQ(fmAmplia::takeTerminalNotice(), "");
}

TEST_F(Magnifier, StripFollowsTheTypedTextWithTheLastCharacterHighlighted) {
  setZoom("4");
  fmAmplia::loadMagnifierSettings();
  const std::string typed = "abcdefghijklmnopqrstuvwxy";  // 25 characters
  std::optional<platform::MagnifierStrip> seen;
  KeyScript keys(mem);
  // The check runs while the editor waits for the Enter after the 25th key.
  keys.text(typed).then([&] { seen = pixels->strip; });
  keys.ch(13);
  std::string text;
  FmCrt::editLine(text, 1, 3, 200, 80, true);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->zoom, 4);
  // The typed "y" sits in the 20th cell: 19 characters before it, 20 blank cells after, 40 in all,
  // with the strip starting at character 6.
  EXPECT_EQ(seen->before, typed.substr(5, 19));  // characters 6 to 24
  EXPECT_EQ(seen->mark, "y");                    // the 25th, just typed
  EXPECT_EQ(seen->after, std::string(20, ' '));
  EXPECT_EQ(fmAmplia::magnifierState().stripStart, 6);
  // Leaving the editor removes the strip.
  EXPECT_FALSE(pixels->strip.has_value());
}

TEST_F(Magnifier, StripScrollsBackWhenTheCursorGoesLeft) {
  fmAmplia::startMagnifier(4);
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Position 30 marks character 29, which is kept in cell 20, so the strip starts at 29 - 19 = 10.
  fmAmplia::magnifierShowLine(line, 30);
  EXPECT_EQ(fmAmplia::magnifierState().stripStart, 10);
  // Position 5 marks character 4 ("3"). That is left of the strip start of 10, so the strip now
  // starts at the mark and nothing comes before it.
  fmAmplia::magnifierShowLine(line, 5);
  EXPECT_EQ(fmAmplia::magnifierState().stripStart, 4);
  EXPECT_EQ(fmAmplia::magnifierState().before, "");
  EXPECT_EQ(fmAmplia::magnifierState().mark, "3");
  EXPECT_EQ(fmAmplia::magnifierState().after.substr(0, 3), "456");
}

TEST_F(Magnifier, MenuItemsShowFromTheirFirstCharacterWithoutMark) {
  fmAmplia::startMagnifier(2);
  std::optional<platform::MagnifierStrip> seen;
  KeyScript keys(mem);
  keys.then([&] { seen = pixels->strip; }).ch(13);
  fmform::menuBegin(1, 5, 20, 1, 2);
  fmform::menuAddItem("", "Primeiro item");
  fmform::menuAddItem("", "Segundo");
  fmform::menuRun();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->before, "");
  EXPECT_EQ(seen->mark, "");
  EXPECT_EQ(seen->after.substr(0, 13), "Primeiro item");
  // The item text is padded with blanks to 40 cells.
  EXPECT_EQ(seen->after.size(), 40u);
  EXPECT_FALSE(pixels->strip.has_value());
}

TEST_F(Magnifier, ZoomZeroReadLaterKeepsTheRunningMagnifier) {
  setZoom("5");
  fmAmplia::loadMagnifierSettings();
  setZoom("0");
  fmAmplia::loadMagnifierSettings();
  ASSERT_TRUE(fmAmplia::magnifierState().on);
  fmAmplia::magnifierShowLine("texto qualquer", 3);
  EXPECT_EQ(fmAmplia::magnifierState().zoom, 5);
  // Position 3 marks character 2 of "texto qualquer", which is "e", shown at the zoom of 5 read
  // first.
  EXPECT_EQ(fmAmplia::magnifierState().mark, "e");
}

}  // namespace
