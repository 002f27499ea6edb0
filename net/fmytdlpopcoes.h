// The options every yt-dlp run of the family is given, whoever starts it
// (the search service, the media address): the JavaScript runtime and the
// cookies of the user's browser.
#pragma once

#include <string>
#include <vector>

namespace fmytdlp {

// The browsers yt-dlp reads cookies from, as it names them.
const std::vector<std::string>& knownBrowsers();
// Those whose profile folder exists for this user.
std::vector<std::string> browsersWithProfiles();
// RVBUSCA/COOKIESNAVEGADOR: a browser of knownBrowsers, or empty for none
// (anything else counts as none).
std::string cookiesBrowser();
void setCookiesBrowser(const std::string& browser);
// The runtime's options, then "--cookies-from-browser BROWSER" when one is set.
std::vector<std::string> runOptions();

}  // namespace fmytdlp
