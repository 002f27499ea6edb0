// Windows-1252 <-> UTF-8 at the edges of the system. Program text is
// Windows-1252 bytes; the desktop, terminals and file names speak UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Unicode code point of a Windows-1252 byte. The five bytes the code page
// leaves undefined (81, 8D, 8F, 90, 9D) map to the C1 controls of the same
// value, as Windows does, so file names survive a round trip.
char32_t ansiToUnicode(uint8_t byte);
// Windows-1252 byte of a code point, or -1 when the code page has none.
int unicodeToAnsi(char32_t cp);

void appendUtf8(std::string& out, char32_t cp);
// Decodes one UTF-8 sequence at p. Returns its length; 0 when the sequence is
// cut short (more bytes needed); -1 when the first byte does not start a valid
// sequence (overlong forms, surrogates and values above U+10FFFF included).
int decodeUtf8(const uint8_t* p, size_t n, char32_t& cp);

// A Windows-1252 byte that is a control character: C0, DEL, and the five
// undefined bytes, which stand for C1 controls.
bool isControlByte(uint8_t byte);

std::string ansiToUtf8(std::string_view ansi);
// Characters without a Windows-1252 byte, and invalid UTF-8 bytes, become '?'.
std::string utf8ToAnsi(std::string_view utf8);
// utf8ToAnsi for text from outside (the network) that is shown and spoken:
// control characters (C0, DEL, C1) become blanks, so escape sequences never
// reach a terminal.
std::string utf8TextToAnsi(std::string_view utf8);
// utf8TextToAnsi for what the user types or pastes: characters the code page
// lacks (emoji) are left out instead of becoming '?'.
std::string utf8TypedToAnsi(std::string_view utf8);

// The lines of a text file, with LF or CR LF line ends (the ends removed);
// false when the file cannot be opened or a read fails.
bool readTextLines(const std::string& path, std::vector<std::string>& lines);

}  // namespace platform
