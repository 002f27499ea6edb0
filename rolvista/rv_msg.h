// The application's keyed messages: every prompt, label and report of
// rolvista has a key ("RVQBUSCA") and a Portuguese text; a recording named
// after the key, when installed, is heard instead of the synthesized text.
#pragma once

#include <string>
#include <vector>

namespace rv_msg {

// The text for a key, or "--> Mensagem inválida: " followed by the key.
std::string getMessageText(const std::string& key);
// The text for a key with "%1" ... "%9" replaced by the values given
// (Windows-1252, as the catalogue).
std::string formatMessage(const std::string& key, const std::vector<std::string>& values);
// mode >= 0: writes the text and `mode` line ends; mode < 0: writes nothing.
// Then plays the key's recording when it exists, else speaks the text.
void speakMessage(const std::string& key, int mode);
// A failure stays on the screen until the user presses a key: writing one of
// the failure messages (or noteFailure, for other failure texts) marks it,
// and holdFailure, called before the screen is cleared, then waits for a key,
// which stays queued for what follows.
void noteFailure();
// True while a failure is on the screen and no key has taken it away.
bool failurePending();
void holdFailure();

}  // namespace rv_msg
