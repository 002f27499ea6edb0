// Where the user stopped in the videos left unfinished: one line per video
// (id, seconds, date) in the user's data folder, the newest first, at most
// kMaxEntries, so playing such a video again can offer to go on from there.
#pragma once

#include <string>

namespace rv_retoma {

constexpr int kMaxEntries = 500;
// Positions this close to either end are not kept: the video was barely
// begun, or it is as good as finished.
constexpr double kMarginSeconds = 60;

// The file: "rolvista-posicoes.txt" in fmytdlp::userDataDirectory().
std::string positionsFile();
// The video id of a watch-page link (the value of "v"); the link itself when
// it has none.
std::string videoId(const std::string& link);
// The kept position of the video, in whole seconds; -1 when none.
long savedPosition(const std::string& id);
// Keeps the position when the video is unfinished, forgets it otherwise.
// `today` is "YYYY-MM-DD". The file is replaced whole (a temporary file
// renamed over it); false when it could not be written.
bool remember(const std::string& id, double seconds, double duration, const std::string& today);
// Today's date, "YYYY-MM-DD".
std::string today();

}  // namespace rv_retoma
