// Wave output: sounds queued on the audio device in blocks, stoppable at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioOutput;
}

namespace fmwav {

extern bool keyStopsPlayback;  // a pending key stops playback (default true)
extern bool noWaitAfterFile;   // playWaveFile returns without waiting
extern bool fastPlayback;      // play at 1.5 times the rate
extern bool cutSpeech;         // the speech cutter shortens mono speech

// Device error codes of the players (besides -1 for an unreadable file).
constexpr int errNoDevice = 6;    // no audio device could be opened
constexpr int errBadFormat = 32;  // a format no device plays

// Queues a wave image (44-byte header and samples) and returns; with the
// cutter on, a mono image's samples are rewritten in place.
void playWaveBuffer(uint8_t* image, size_t size);
// 0 when played (or stopped by a key), -1 when unreadable or not RIFF/WAVE,
// else a device error code. Waits for the end unless noWaitAfterFile.
int playWaveFile(const std::string& fileName);
bool wavePlaying();
void waveStop();
int playWaveData(uint8_t* samples, size_t length, uint32_t sampleRate, uint16_t bitsPerSample,
                 uint16_t channels);
// The one way a speech engine's sound reaches the device: 16-bit signed mono
// samples at the engine's own rate, queued like any other sound (converted on
// the way to the device or the capture file) but without the built-in voice's
// speed tricks (fastPlayback, cutSpeech). Answers as playWaveData.
int playEngineSound(const int16_t* samples, size_t count, uint32_t sampleRate);
int setWaveFormat(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels);
std::vector<std::string> listWaveDevices();
bool findWaveDevice(const std::string& name, int& id);
int waveDeviceId();

// Waits (pumping the console's events) while sound is queued; a pending key
// stops it when keyStopsPlayback.
void waitWhilePlaying();
// Blocks handed to the device and not yet played.
int queuedBlocks();

// Where the sound goes. By default the device named by TRADUTOR/SAIDADEAUDIO
// (read when the first sound plays); useOutput replaces it (fala --wav, tests)
// and resetOutput goes back to the configured device, re-reading the setting.
void useOutput(std::unique_ptr<platform::AudioOutput> output);
void resetOutput();
// False when the output is a file written without pacing (fala --wav).
bool outputIsRealTime();
// A second output on the same device, for the looping tone.
std::unique_ptr<platform::AudioOutput> newDeviceOutput();
void useToneOutput(std::unique_ptr<platform::AudioOutput> output);

// Test hook: told every wave file asked to play (its full name) and the
// events the speech layer reports through trace().
void setTrace(std::function<void(const std::string&)> hook);
void trace(const std::string& event);

// Parsing of wave images and files; never reads outside the given bytes.
struct WaveInfo {
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  uint16_t channels = 0;
  size_t dataOffset = 0;  // images: where the samples start
  uint64_t dataSize = 0;  // as the data chunk declares it (images: clamped to the image)
};
bool parseWaveImage(const uint8_t* image, size_t size, WaveInfo& info);
// Reads a file's headers up to the start of its samples; false (the file is
// unplayable) on anything short, unknown or too large for the work buffer.
bool readWaveFileHeader(std::FILE* file, WaveInfo& info);
// The pitch-period cutter, in place; answers the bytes that remain (8-bit).
size_t cutSpeechPiece(uint8_t* bytes, size_t n, uint16_t bits, uint32_t rate);
// The tone's one-second loop: a 44-byte header and a square wave.
std::vector<uint8_t> toneImage(uint16_t frequency);

}  // namespace fmwav
