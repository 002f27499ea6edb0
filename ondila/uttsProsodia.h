// Ondila's rhythm and melody: tokens and their keyword classes, three-level
// intonation patterns chosen from the neighbours' classes, and the phoneme
// lines (name, milliseconds, pitch points) handed to the diphone renderer.
#pragma once

#include <string>
#include <vector>

namespace ondila {

struct TChave {
  std::string key;   // upper-case word
  std::string code;  // class, up to 2 characters
};

struct TProsodia {
  std::string previous, current, next;  // class codes, empty = any
  std::string pattern;
};

bool ondilaLoadProsody(const std::string& fileName);
bool ondilaLoadDiphones(const std::string& fileName);
void ondilaFreeDiphones();
// Why the last ondilaLoadProsody failed (the message a user would be shown).
const std::string& ondilaProsodyMessage();

std::vector<std::string> ondilaTokenize(const std::string& normalizedText);
std::vector<std::string> ondilaAssignPatterns(const std::vector<std::string>& tokenItems);
std::vector<std::string> ondilaBuildPho(const std::vector<std::string>& phonemeItems, double pitchFactor,
                                        double durationFactor);

std::string ondilaFindKeyword(const std::string& word);
int ondilaPhonemeDuration(const std::string& name);
bool ondilaHasDiphone(const std::string& left, const std::string& right);

}  // namespace ondila
