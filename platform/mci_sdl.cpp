/*
 * Emulates the command strings declared in mci.h on SDL2_mixer's single music channel.
 * mciSendString splits a command into words, lower-cases the verb and the name, and dispatches on
 * the verb. Open, or play of an unopened file, loads the file into a Device kept in `devices`
 * under its lower-case alias. Because the mixer plays one music at a time, soundingAlias records
 * which device last started it, and mode, position, pause, resume, stop and seek act on or report
 * only that device. Audio is brought up by the first open and stays up.
 */
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/mci.h"
#include "platform/text1252.h"

namespace platform {

namespace {

// One opened file: the name as given, with its case kept, and the loaded music, which this file
// owns and closeDevice frees.
struct Device {
  std::string file;
  Mix_Music* music = nullptr;
};

std::map<std::string, Device> devices;  // by lower-case alias
std::string soundingAlias;              // the device whose music was started last
// Set once SDL audio and the mixer are up and never cleared, so later opens skip the setup.
bool audioOpen = false;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Words of a command string; a double-quoted part is one word.
std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    if (i >= command.size()) break;
    // An opening quote runs to the next quote, or to the end when none follows; the quotes are
    // dropped and i skips past the closing one. E.g. open "a b.wav" alias x gives the words open,
    // a b.wav, alias, x.
    if (command[i] == '"') {
      size_t end = command.find('"', i + 1);
      if (end == std::string::npos) end = command.size();
      out.push_back(command.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < command.size() && !std::isspace(static_cast<unsigned char>(command[end]))) ++end;
      out.push_back(command.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// Brings up audio once at 44.1 kHz, 16-bit native-endian stereo with 2048-sample buffers.
// Mix_Init's result is ignored; a format whose decoder is absent fails later, in Mix_LoadMUS.
bool openAudio(std::string& reply) {
  if (audioOpen) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    reply = "Erro: nenhum dispositivo de som";
    return false;
  }
  Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_MID);
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 2048) != 0) {
    reply = "Erro: nenhum dispositivo de som";
    return false;
  }
  // The General MIDI sound font for MIDI files, at a fixed path.
  Mix_SetSoundFonts("/usr/share/sounds/sf2/FluidR3_GM.sf2");
  audioOpen = true;
  return true;
}

// The mixer's state counts only for the device that started the music; every other device reads as
// stopped.
bool isPlaying(const std::string& alias) {
  return audioOpen && alias == soundingAlias && Mix_PlayingMusic() && !Mix_PausedMusic();
}

bool isPaused(const std::string& alias) {
  return audioOpen && alias == soundingAlias && Mix_PlayingMusic() && Mix_PausedMusic();
}

void closeDevice(const std::string& alias) {
  auto it = devices.find(alias);
  if (it == devices.end()) return;
  if (alias == soundingAlias) {
    Mix_HaltMusic();
    soundingAlias.clear();
  }
  if (it->second.music) Mix_FreeMusic(it->second.music);
  devices.erase(it);
}

// A used alias fails instead of being replaced, so an open device keeps its music until it is
// closed.
bool openDevice(const std::string& file, const std::string& alias, std::string& reply) {
  if (!openAudio(reply)) return false;
  if (devices.count(alias)) {
    reply = "Erro: o apelido j\xE1 est\xE1 em uso";
    return false;
  }
  Mix_Music* music = Mix_LoadMUS(ansiToUtf8(file).c_str());
  if (!music) {
    reply = "Erro: o arquivo n\xE3o pode ser aberto";
    return false;
  }
  devices[alias] = Device{file, music};
  return true;
}

// Rounds to the nearest millisecond; SDL_mixer answers -1 when it cannot tell, which becomes 0.
// E.g. 2.3456 s gives 2346.
std::string milliseconds(double seconds) {
  return seconds < 0 ? std::string("0") : std::to_string(static_cast<long long>(seconds * 1000.0 + 0.5));
}

bool status(const std::string& alias, Device& d, const std::string& item, std::string& reply) {
  if (item == "mode") {
    reply = isPlaying(alias) ? "playing" : isPaused(alias) ? "paused" : "stopped";
  } else if (item == "position") {
    // Only the sounding device, while music plays, has a position; any other device reads 0.
    reply = alias == soundingAlias && Mix_PlayingMusic() ? milliseconds(Mix_GetMusicPosition(d.music)) : "0";
  } else if (item == "length") {
    reply = milliseconds(Mix_MusicDuration(d.music));
  } else if (item == "ready") {
    // Any device that got this far is open and loaded; unopened names fail earlier in
    // mciSendString.
    reply = "true";
  } else {
    reply = "Erro: item de status desconhecido";
    return false;
  }
  return true;
}

}  // namespace

// Every verb needs a device name, so one-word commands fail. w[1] keeps its case for use as a file
// name, while its lower-case form is the alias.
bool mciSendString(const std::string& command, std::string& reply) {
  reply.clear();
  std::vector<std::string> w = words(command);
  if (w.size() < 2) {
    reply = "Erro: comando MCI incompleto";
    return false;
  }
  std::string verb = lower(w[0]);
  std::string name = lower(w[1]);
  if (verb == "open") {
    std::string alias = name;
    // Scans the words after the name for alias NAME; type T and other words are passed over, and
    // the last alias wins.
    for (size_t i = 2; i + 1 < w.size(); ++i) {
      if (lower(w[i]) == "alias") alias = lower(w[i + 1]);
    }
    return openDevice(w[1], alias, reply);
  }
  if (verb == "close" && name == "all") {
    while (!devices.empty()) closeDevice(devices.begin()->first);
    return true;
  }
  // play FILE opens the file with its own lower-case name as alias, then plays it like any open
  // device.
  if (verb == "play" && !devices.count(name) && !openDevice(w[1], name, reply)) return false;
  auto it = devices.find(name);
  if (it == devices.end()) {
    reply = "Erro: dispositivo n\xE3o aberto: " + w[1];
    return false;
  }
  Device& d = it->second;
  if (verb == "play") {
    // A paused device resumes where it stopped; otherwise the music starts from the beginning and
    // plays once (loop count 0), taking the mixer from whichever device had it.
    if (isPaused(name)) {
      Mix_ResumeMusic();
    } else if (Mix_PlayMusic(d.music, 0) != 0) {
      reply = "Erro: o arquivo n\xE3o pode ser tocado";
      return false;
    }
    soundingAlias = name;
    return true;
  }
  if (verb == "pause") {
    // Pause and resume of a device that is not sounding succeed and do nothing.
    if (name == soundingAlias) Mix_PauseMusic();
    return true;
  }
  if (verb == "resume") {
    if (name == soundingAlias) Mix_ResumeMusic();
    return true;
  }
  if (verb == "stop") {
    if (name == soundingAlias) {
      Mix_HaltMusic();
      soundingAlias.clear();
    }
    return true;
  }
  if (verb == "close") {
    closeDevice(name);
    return true;
  }
  if (verb == "seek" && w.size() >= 4 && lower(w[2]) == "to") {
    // Halting leaves the device stopped, so the next play starts from the beginning; the target
    // word after to is not checked.
    if (name == soundingAlias) Mix_HaltMusic(), soundingAlias.clear();
    return true;
  }
  if (verb == "status" && w.size() >= 3) return status(name, d, lower(w[2]), reply);
  // Only milliseconds are accepted, the unit status replies in.
  if (verb == "set" && w.size() >= 5 && lower(w[2]) == "time" && lower(w[3]) == "format") {
    std::string format = lower(w[4]);
    if (format == "milliseconds" || format == "ms") return true;
    reply = "Erro: formato de tempo n\xE3o suportado";
    return false;
  }
  reply = "Erro: comando MCI desconhecido: " + w[0];
  return false;
}

}  // namespace platform
