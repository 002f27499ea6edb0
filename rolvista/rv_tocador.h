// The spoken player: mpv plays (its window where there is a display, the
// sound only where there is none) while rolvista keeps the keys, drives mpv
// through its JSON IPC and says every change: pause, position, speed,
// volume, chapters, the end of the video, a player that failed.
#pragma once

#include <string>

namespace rv_tocador {

// ROLVISTA/TOCADORFALANTE ("Sim" unless "Nao", written when missing) and a
// player program named mpv: only mpv speaks this protocol.
bool wanted(const std::string& program);
// ROLVISTA/VELOCIDADE: the speed every play starts at, 0.25 to 3 (1 when
// missing or not a number); "1,25" and "1.25" both read.
double startSpeed();
void keepSpeed(double speed);
// "1", "1,25", "0,5": a speed as it is said and written.
std::string speedText(double speed);
// Plays video `index` of the page in the spoken player, and the next or
// previous one when the user asks (N, P), until the user is back at the list.
// soundOnly: the video is not shown (the list's "O").
void playAt(int index, bool soundOnly);
// The IPC socket of the player now running; empty when none runs.
const std::string& currentSocket();
// The longest wait for the player's socket.
extern int socketWaitMs;

}  // namespace rv_tocador
