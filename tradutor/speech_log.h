// The speech log (setting FALMIRA/REGISTROFALA): one UTF-8 line per call made
// into the speech layer from outside it, "<ms since start> <kind>[: <text>]".
// Calls the layer makes to itself are not logged: a Call object marks a
// logged operation as under way, and only the outermost one writes.
#pragma once

#include <string>
#include <string_view>

namespace FmCrt::speechlog {

class Call {
 public:
  Call();
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool outermost() const { return outermost_; }
  // Writes "kind: text" (text escaped, converted to UTF-8) when outermost.
  void line(std::string_view kind, std::string_view text);
  // Writes "kind" alone when outermost.
  void line(std::string_view kind);

 private:
  bool outermost_;
};

// Reads FALMIRA/REGISTROFALA again (and closes the file it named before).
void reopen();
// CR, LF and tab as \r, \n and \t; Windows-1252 to UTF-8.
std::string escapeForLog(std::string_view text);

}  // namespace FmCrt::speechlog
