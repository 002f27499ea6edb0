// Wave output: sounds queued on the audio device in blocks, stoppable at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fmwav {

extern bool keyStopsPlayback;  // a pending key stops playback (default true)
extern bool noWaitAfterFile;   // playWaveFile returns without waiting
extern bool fastPlayback;      // play at 1.5 times the rate
extern bool cutSpeech;         // the speech cutter shortens mono speech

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
int setWaveFormat(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels);
std::vector<std::string> listWaveDevices();
bool findWaveDevice(const std::string& name, int& id);
int waveDeviceId();

}  // namespace fmwav
