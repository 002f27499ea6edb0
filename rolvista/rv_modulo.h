// The video module (yt-dlp) kept working from inside rolvista: a missing or
// stale copy is offered an update before the session's first search, a
// failure after a site change updates it once a day and the action is tried
// again, and the site's bot wall is explained and answered with the cookies
// of the user's browser.
#pragma once

#include <string>

#include "net/fmytdlperro.h"

namespace rv_modulo {

// Updates yt-dlp now with the download's rising beeps, saying "Atualizando o
// módulo de vídeo..." and how it went; the day is noted as the last try.
// True when a new copy is in place.
bool updateWithProgress();
// Once per run, before the first search: without yt-dlp, or with a copy
// older than 60 days and no update tried today, the user is told so and
// asked (S/N) whether to update now.
void beforeFirstSearch(long today);
// What rolvista does after an action failed for `kind`: a site change updates
// once a day, the bot wall offers the browser's cookies (no yt-dlp at all is
// offered an install before the first search instead).
// True when the action is worth trying once more. A network fault is never
// answered with an update.
bool remedy(fmytdlp::ErrorKind kind);
// A search that finds nothing at all is how a site change shows to a copy
// the site has outgrown: true when the copy is older than kOutgrownDays and
// no update was tried today, so an update is worth a try.
constexpr long kOutgrownDays = 30;
bool emptyListLooksOutgrown();
// The bot wall explained, and the browser's cookies offered (S/N, then the
// browsers with a profile on this machine). True when a browser was chosen.
bool offerCookies();
// The menu of browsers whose profile folders exist, and "Nenhum"; the choice
// goes to RVBUSCA/COOKIESNAVEGADOR. False when the menu was left or there is
// no browser.
bool chooseCookiesBrowser();
// fmExec::resolveMediaUrl with the remedies above: tried once more after a
// remedy that may have helped.
std::string mediaAddress(const std::string& link);
// For tests: forget that the session's first search has been made.
void resetSession();

}  // namespace rv_modulo
