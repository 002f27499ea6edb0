#include "rolvista/rv_mp3.h"

#include <fstream>
#include <iterator>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_pasta.h"
#include "rolvista/rv_salva.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_mp3 {

namespace {

constexpr int kPollMs = 50;

std::string settingOr(const char* key, const char* def) {
  std::string v = FmCrt::readSetting("ROLVISTA", key);
  return v.empty() ? def : v;
}

// shown: the name as the user gave it; path: the file in its folder.
void tellProgress(const std::string& shown, const std::string& path) {
  rv_msg::speakMessage("RVGERAN", 0);
  FmCrt::writeLnAndSpeak(shown);
  FmCrt::writeAndSpeak(writtenKilobytes(fmExec::fileSizeOf(path)));
  rv_msg::speakMessage("RVESCRDK", 1);
}

// ffmpeg can end well and still leave only the file's header when its input
// broke off: the file must hold sound before it is called done. A file that
// went wrong stays on disk, as an interrupted download does.
void reportEnd(pid_t pid, int code, const std::string& name) {
  if (pid <= 0) {
    rv_msg::speakMessage("RVSEMFFM", 2);
    return;
  }
  if (code == 0 && holdsSound(name)) {
    rv_msg::speakMessage("RVXTAOK", 2);
    return;
  }
  rv_msg::speakMessage(code != 0 ? "RVFFMERR" : "RVMP3SOM", 1);
  if (fmExec::fileSizeOf(name) >= 0) rv_msg::speakMessage("RVMP3MAN", 2);
}

// The conversion runs until our ffmpeg ends or the user stops it.
void followConversion(pid_t pid, const std::string& name, const std::string& shown) {
  bool tick = false;
  uint16_t h, m, lastSecond, cs;
  fmwin::getTime(h, m, lastSecond, cs);
  int code = -1;
  for (;;) {
    if (pid <= 0 || platform::waitProgram(pid, 0, code)) {
      reportEnd(pid, code, name);
      return;
    }
    if (fmwin::keyPressed()) {
      uint8_t key = fmwin::readKey();
      if (key == 0) {
        fmwin::readKey();
      } else if (key == fmwin::key::Enter) {
        tellProgress(shown, name);
      } else if (key == ' ') {
        tick = !tick;
      } else if (key == fmwin::key::Esc) {
        rv_msg::speakMessage("RVPARACV", 0);
        if (fmform::readAllowedKey("SN") == 'S') {
          // Only the ffmpeg started here; what it wrote so far stays.
          platform::endProgram(pid);
          rv_msg::speakMessage("RVXACANC", 2);
          return;
        }
      }
    }
    uint16_t second;
    fmwin::getTime(h, m, second, cs);
    if (tick && second != lastSecond) {
      lastSecond = second;
      FmCrt::speakChar(' ');
    }
    fmwin::waitMessage(kPollMs);
  }
}

}  // namespace

AudioSettings audioSettings() {
  return {settingOr("AUDIOBITRATE", "128000"), settingOr("AUDIOCHANELS", "2"), settingOr("AUDIORESAMPLE", "44100")};
}

std::vector<std::string> converterParameters(const std::string& mediaUrl, const AudioSettings& s,
                                             const std::string& fileName) {
  std::string output = !fileName.empty() && fileName[0] == '-' ? "./" + fileName : fileName;
  return {"-i", mediaUrl, "-ab", s.bitRate, "-ac", s.channels, "-ar", s.sampleRate, "-y", output};
}

namespace {

// Length in bytes of the MPEG audio layer III frame whose header is at p, 0
// when it is not one.
size_t frameLength(const uint8_t* p) {
  static const int kRateV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRateV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kSampleRate[3] = {44100, 48000, 32000};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  if (version == 1 || ((p[1] >> 1) & 3) != 1) return 0;
  int rateIndex = p[2] >> 4, srIndex = (p[2] >> 2) & 3;
  if (srIndex == 3) return 0;
  int kbps = version == 3 ? kRateV1[rateIndex] : kRateV2[rateIndex];
  if (kbps == 0) return 0;
  int sampleRate = kSampleRate[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  int perFrame = version == 3 ? 144 : 72;
  return static_cast<size_t>(perFrame * kbps * 1000 / sampleRate + ((p[2] >> 1) & 1));
}

// The encoder's summary frame ("Xing" or "Info") carries no sound.
bool summaryFrame(const std::string& data, size_t at, size_t length) {
  std::string_view frame(data.data() + at, std::min(length, data.size() - at));
  size_t head = std::min<size_t>(frame.size(), 48);
  return frame.substr(0, head).find("Xing") != std::string_view::npos ||
         frame.substr(0, head).find("Info") != std::string_view::npos;
}

}  // namespace

bool holdsSound(const std::string& path) {
  constexpr size_t kLook = 256 * 1024;
  std::ifstream in(platform::ansiToUtf8(path), std::ios::binary);
  if (!in) return false;
  std::string data(kLook, '\0');
  in.read(data.data(), static_cast<std::streamsize>(kLook));
  data.resize(static_cast<size_t>(in.gcount()));
  size_t at = 0;
  if (data.size() >= 10 && data.compare(0, 3, "ID3") == 0) {
    auto b = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(data[i]) & 0x7F); };
    at = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9)) + ((data[5] & 0x10) ? 10 : 0);
  }
  // Sound means a frame of sound followed by another frame or the end of the file.
  while (at + 4 <= data.size()) {
    size_t length = frameLength(reinterpret_cast<const uint8_t*>(data.data() + at));
    if (length < 4 || at + length > data.size()) return false;
    if (!summaryFrame(data, at, length)) return true;
    at += length;
  }
  return false;
}

std::string writtenKilobytes(long long bytes) { return std::to_string(bytes < 0 ? 0 : bytes / 1024) + "k"; }

void saveAudioMp3(int index) {
  const std::string folder = rv_pasta::saveFolder(true);
  const std::string shown = rv_salva::askFileName(rv_busca::infoFilme.title[index], ".MP3", true, folder);
  if (shown.empty()) return;
  const std::string name = rv_pasta::pathIn(folder, shown);
  if (FmCrt::speakEverything) rv_msg::speakMessage("RVMOMENT", 1);
  std::string media = rv_modulo::mediaAddress(rv_busca::infoFilme.link[index]);
  if (media.empty()) {
    // Nothing for ffmpeg to read: it would end at once and look like success.
    rv_msg::speakMessage("RVNAOCVA", 2);
    return;
  }
  pid_t pid = fmExec::shellOpen("ffmpeg", "", converterParameters(media, audioSettings(), name),
                                fmExec::ShowMode::Hidden);
  rv_msg::speakMessage("RVINCVMP", 1);
  while (FmCrt::isSpeaking()) fmwin::waitMessage(20);
  fmwin::delay(1000);
  followConversion(pid, name, shown);
}

}  // namespace rv_mp3
