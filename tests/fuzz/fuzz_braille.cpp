// Braille on any input: a text transcribed into Portuguese braille (its state
// carried from row to row, as the display's rows are), every cell mapped to
// dots and to Unicode braille, and the display's key events, four bytes at a
// time, turned into keys. Nothing may read or write outside its tables.
#include <cstdint>
#include <string>

#include "console/fmFocus80.h"
#include "console/fmbrunif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && (data[0] & 1)) fmbrunif::resetBrailleState();
  const std::string braille = fmbrunif::textToBraille(text);
  for (unsigned char c : braille) {
    if (fmbrunif::brailleCell(c) > 0x3F) __builtin_trap();  // six dots at most
  }
  fmbrunif::cellsToUnicode(braille);
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t value = uint32_t(data[i + 1]) | uint32_t(data[i + 2]) << 8 | uint32_t(data[i + 3]) << 16;
    uint8_t character = 0, code = 0;
    fmFocus80::brailleDisplayKeys(data[i] % 4, value, character, code);
  }
  return 0;
}
