// Ondila's engine: opens the diphone synthesizer and the five data files,
// runs a text through the stages (normalization, patterns, phonemes, timing)
// and sends the samples to the wave output or into a wave file.
#pragma once

#include <string>
#include <vector>

namespace ondila {

// Empty file names mean "portug.nrl", ".exc", ".abr", ".pro", ".dfn".
bool ondilaOpen(const std::string& database, const std::string& rulesFile, const std::string& exceptionsFile,
                const std::string& abbreviationsFile, const std::string& prosodyFile,
                const std::string& diphonesFile);
// The wave file the next ondilaOpen writes into (empty: speak).
void ondilaSetOutputFile(const std::string& fileName);
void ondilaSetProsody(double pitchFactor, double durationFactor);
bool ondilaSpeak(const std::string& text);
void ondilaStop();
bool ondilaIsSpeaking();
void ondilaClose();
// Why the last ondilaOpen failed.
const std::string& ondilaErrorText();

// The phoneme lines a text becomes with the current factors (what
// ondilaSpeak hands to the synthesizer).
std::string ondilaPhonemeLines(const std::string& text);
// The same lines in the pieces ondilaSpeak renders one at a time: a sentence
// each, a sentence that runs on cut into runs of words.
std::vector<std::vector<std::string>> ondilaPhonemePieces(const std::string& text);

}  // namespace ondila
