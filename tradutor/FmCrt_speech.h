// The speech half of FmCrt: everything the programs say goes through here, to
// a speech engine or to the built-in voice (recorded letters and words, the
// diphone translator). Any pending key stops speech; the key stays queued.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace FmCrt {

extern bool engineActive;
extern bool speakingEnabled;  // FALMIRA/FALANDO
extern bool echoTypedKeys;    // FALMIRA/ECOAROPCAO
extern bool speakEverything;  // FALMIRA/FALARTUDO
extern int engineKind;        // TIPOSAPI of the running engine
// Pauses of the speed profile, in milliseconds.
extern int periodPause, commaPause, colonPause;

// The directories of the shared prompts and words and of the letters, each
// ending in "/" (set by initSpeech).
const std::string& lettersDirectory();
const std::string& translatorLettersDirectory();
// Sets the prompt and letter directories as initSpeech does, without opening
// the diphone translator or an engine (tests).
void setSoundDirectories(const std::string& soundDirectory, const std::string& lettersDirectory);
// The folder whose entries describe the power supplies (tests point it elsewhere).
void setPowerSupplyDirectory(const std::string& directory);

bool initSpeech(int speed, const std::string& soundDirectory);
// The program's own prompt directory given to the last initSpeech.
const std::string& soundDirectory();
void finishSpeech();
void configureSpeech(int speed, bool useEngine, int kind, int voice, int rate, int pitch);

void speakText(std::string_view text);
void writeAndSpeak(std::string_view text);
void writeLnAndSpeak(std::string_view text);
void writeNumberAndSpeak(long n);
void speakChar(uint8_t c);
void spellText(std::string_view text);
void speakRecorded(const std::string& name);
bool recordedExists(const std::string& name);
void speakPause(int milliseconds);
void playClick();
void playBeep();
void playDialTones(std::string_view text);
void speakBatteryStatus();

bool isSpeaking();
void waitPendingSpeech();
void stopSpeech();

uint8_t readKeyWithEcho();
void readKeyEchoClock(uint8_t& key, uint8_t& extended);
void flushKeyboard();

std::string upperCaseLatin1(std::string_view text);
std::string upperCaseNoAccents(std::string_view text);
void makeWaveHeader(uint8_t* header44, uint32_t dataSize, uint32_t sampleRate,
                    uint16_t bitsPerSample, uint16_t channels);
void playWaveBufferAndWait(const std::vector<uint8_t>& wave);
// The same for a wave image the caller lets the wave output rewrite in place
// (the speech cutter does), so nothing is copied.
void playWaveImageAndWait(uint8_t* image, size_t size);
void openWithAssociatedProgram(const std::string& target);

}  // namespace FmCrt
