// The JavaScript runtime yt-dlp needs for the video site's full support:
// deno, node, QuickJS ("qjs") or bun, found in the family's data folder, the
// family folder or on PATH, each with its version checked against the oldest
// yt-dlp accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmjsruntime {

struct Runtime {
  std::string name;     // yt-dlp's name for it: "deno", "node", "quickjs", "bun"
  std::string path;     // the program found
  std::string version;  // as the program gave it ("2.3.1", "22.1.0", "2024-01-13")
  bool recentEnough = false;
};

// The runtimes, best first (deno, node, bun, quickjs), one per name: the
// first copy found of each. Each program's version is asked once per path
// and modification time.
std::vector<Runtime> findRuntimes();
// The best runtime that is recent enough; an empty name when there is none.
Runtime bestRuntime();
// What every yt-dlp run is given for it: "--js-runtimes NAME:PATH", after
// "--no-js-runtimes" when it is not deno (the only one yt-dlp enables by
// itself); nothing without a runtime.
std::vector<std::string> ytdlpOptions(const Runtime& runtime);

// The version in a program's answer to its version question ("deno 2.3.1
// (stable...)", "v22.1.0", "1.2.11", "QuickJS version 2024-01-13"); empty when
// there is none.
std::string versionIn(std::string_view name, std::string_view output);
// Whether the version is at least the oldest yt-dlp accepts for the runtime:
// deno 2.3.0, node 22, bun 1.2.11, QuickJS 2023-12-09 (QuickJS-ng, numbered
// otherwise, in any version).
bool recentEnough(std::string_view name, std::string_view version);
// "deno 2.3.0 ou mais novo, node 22 ..." for the check-up (UTF-8).
const char* minimumsText();

}  // namespace fmjsruntime
