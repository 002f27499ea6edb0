#include "rolvista/rv_mp3.h"

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "platform/process.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_salva.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_mp3 {

namespace {

constexpr int kPollMs = 50;

std::string settingOr(const char* key, const char* def) {
  std::string v = FmCrt::readSetting("ROLVISTA", key);
  return v.empty() ? def : v;
}

void tellProgress(const std::string& name) {
  rv_msg::speakMessage("RVGERAN", 0);
  FmCrt::writeLnAndSpeak(name);
  FmCrt::writeAndSpeak(writtenKilobytes(fmExec::fileSizeOf(name)));
  rv_msg::speakMessage("RVESCRDK", 1);
}

// The conversion runs until our ffmpeg ends or the user stops it.
void followConversion(pid_t pid, const std::string& name) {
  bool tick = false;
  uint16_t h, m, lastSecond, cs;
  fmwin::getTime(h, m, lastSecond, cs);
  int code = -1;
  for (;;) {
    if (pid <= 0 || platform::waitProgram(pid, 0, code)) {
      rv_msg::speakMessage(pid > 0 && code == 0 ? "RVXTAOK" : "RVNAOCVA", 2);
      return;
    }
    if (fmwin::keyPressed()) {
      uint8_t key = fmwin::readKey();
      if (key == 0) {
        fmwin::readKey();
      } else if (key == fmwin::key::Enter) {
        tellProgress(name);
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

std::string writtenKilobytes(long long bytes) { return std::to_string(bytes < 0 ? 0 : bytes / 1024) + "k"; }

void saveAudioMp3(int index) {
  std::string name = rv_salva::askFileName(rv_busca::infoFilme.title[index], ".MP3", true);
  if (name.empty()) return;
  if (FmCrt::speakEverything) rv_msg::speakMessage("RVMOMENT", 1);
  std::string media = fmExec::resolveMediaUrl(rv_busca::infoFilme.link[index]);
  pid_t pid = fmExec::shellOpen("ffmpeg", "", converterParameters(media, audioSettings(), name),
                                fmExec::ShowMode::Hidden);
  rv_msg::speakMessage("RVINCVMP", 1);
  while (FmCrt::isSpeaking()) fmwin::waitMessage(20);
  fmwin::delay(1000);
  followConversion(pid, name);
}

}  // namespace rv_mp3
