// Extracting a video's sound as an MP3 file: ffmpeg reads yt-dlp's media
// address and encodes it in the background while the user may ask how much
// is written (Enter), switch a once-a-second tick (Space) or stop it (Esc).
#pragma once

#include <string>
#include <vector>

namespace rv_mp3 {

// ROLVISTA/AUDIOBITRATE, AUDIOCHANELS, AUDIORESAMPLE, each with its default
// (128000, 2, 44100) when empty.
struct AudioSettings {
  std::string bitRate, channels, sampleRate;
};
AudioSettings audioSettings();
// ffmpeg's parameters: -i ADDRESS -ab R -ac C -ar S -y NAME. A name that
// begins with "-" gets "./" in front, so it stays a file name.
std::vector<std::string> converterParameters(const std::string& mediaUrl, const AudioSettings& s,
                                             const std::string& fileName);
// "N" followed by "k": bytes / 1024, a size that cannot be read as 0.
std::string writtenKilobytes(long long bytes);
// True when the MP3 file (Windows-1252 name) holds at least one frame of sound (ID3 tags and the
// encoder's summary frame are not sound).
bool holdsSound(const std::string& path);
void saveAudioMp3(int index);

}  // namespace rv_mp3
