// Diphone synthesis of the built-in voice: phonetic strings become sound.
//
// Units of the phonetic string are broken down into database names ("$KA",
// "$ACIRC", "$AWTIL", "$NH"...) found in DIFONES2.IND / DIFONES2.DIF of the
// diphone directory, or into recorded letters ("_65" = _65.wav of the letters
// directory). Samples are 8-bit mono at 11025 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fmdifone {

// 0 ready; 1 a directory, the index or the data file is missing; 2 the rules
// or exceptions cannot be read.
int diphoneOpen();
void diphoneClose();
// Speaks a phonetic string; returns when played or when a key stopped it.
void diphoneSpeak(const std::string& phonetic);
void setDiphoneProfile(int diphoneCut, int diphoneKeep, int wordGap);

// Name of the database files (without extension).
constexpr const char* kDatabaseName = "DIFONES2";
// Size of the output buffer: a 44-byte wave header and the samples.
constexpr size_t kBufferSize = 64000;

// The directories read by diphoneOpen, each ending in "/".
const std::string& translatorLettersDirectory();
const std::string& diphoneDirectory();

// Where full buffers go. By default they are played through the speech layer
// and waited for; a sink receives each wave image (header and samples)
// instead, and nothing is played (synthesis to a file, tests, benchmarks).
using SoundSink = void (*)(const uint8_t* image, size_t size, void* context);
void setSoundSink(SoundSink sink, void* context);

// Units missing from the database: those replaced by noise (short names) and
// those that played nothing after every fallback. Counted since the last reset.
int noiseUnitCount();
int silentUnitCount();
void resetUnitCounters();

}  // namespace fmdifone
