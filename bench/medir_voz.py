#!/usr/bin/python3
"""Measures the built-in voice (fala --wav) side by side with espeak-ng's
Brazilian voice, on everyday sentences, the 700-word test text and short
words. Needs numpy (Debian's python3-numpy: run it with /usr/bin/python3).

    bench/medir_voz.py [BUILD_DIR]      (default: build/ of this source tree)

Prints, for both voices:
  - near-silent stretches of 25-100 ms inside utterances (goal: ours at most
    1.3 times espeak-ng's);
  - the trimmed length of short words alone, ours as a ratio to espeak-ng's
    (goal: every one at least 0.7);
  - in voiced frames, the energy above 5.5 kHz relative to the whole (goal:
    ours no higher than espeak-ng's);
  - the test text's duration at speed levels 1, 3 and 5 (goal: level 5 at
    most 0.6 times level 1);
  - CPU time of fala --wav and espeak-ng -w on the 1100-word text as whole
    processes, median of 5 alternating pairs (goal: ours at least 10 times
    faster).
The programs run with a scratch user settings folder holding only the speed
level, so the installation's own defaults apply."""
import os
import resource
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
FALA = os.path.join(BUILD, "fala")
ESPEAK = "espeak-ng"
SHORT_WORDS = ["um", "na", "a", "o", "com", "em", "e", "de", "que", "não"]
FRAME_MS = 5
SILENCE_DB = -35.0  # a frame this far below the utterance's level is near-silent

work = tempfile.mkdtemp(prefix="medir_voz.")
env = dict(os.environ)
env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
env.pop("FALMIRA_SYSCONFDIR", None)
env.pop("FALMIRA_INTERFACE", None)


def set_level(level):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Falmira")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Falmira.ini"), "w", newline="") as f:
        f.write("[TRADUTOR]\r\nVELOCIDADE=%d\r\n" % level)


def cpu_of(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def ours(text, path):
    return cpu_of([FALA, "--wav", path, text])


def theirs(text, path):
    return cpu_of([ESPEAK, "-v", "pt-br", "-w", path, text])


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width == 1:
        x = (np.frombuffer(raw, np.uint8).astype(np.float64) - 128.0) / 128.0
    else:
        x = np.frombuffer(raw, "<i2").astype(np.float64) / 32768.0
    if channels > 1:
        x = x.reshape(-1, channels).mean(axis=1)
    return x, rate


def frame_db(x, rate):
    n = max(1, rate * FRAME_MS // 1000)
    frames = len(x) // n
    if frames == 0:
        return np.array([-200.0])
    rms = np.sqrt(np.mean(x[: frames * n].reshape(frames, n) ** 2, axis=1))
    return 20 * np.log10(rms + 1e-9)


def loud(db):
    """Frames above the near-silence threshold, relative to the speech level."""
    level = np.percentile(db, 95) if len(db) > 20 else db.max()
    return db > level + SILENCE_DB


def trimmed_seconds(path):
    x, rate = read_wav(path)
    on = np.flatnonzero(loud(frame_db(x, rate)))
    return 0.0 if len(on) == 0 else (on[-1] - on[0] + 1) * FRAME_MS / 1000.0


def gaps(path):
    """Near-silent stretches of 25-100 ms between the first and last sound."""
    x, rate = read_wav(path)
    on = loud(frame_db(x, rate))
    idx = np.flatnonzero(on)
    if len(idx) == 0:
        return 0
    count, run = 0, 0
    for v in on[idx[0]: idx[-1] + 1]:
        if v:
            if 25 <= run * FRAME_MS <= 100:
                count += 1
            run = 0
        else:
            run += 1
    return count


def high_band_db(path):
    """Energy above 5.5 kHz over all energy, in voiced frames (loud, with most
    of their energy below 1 kHz), in dB."""
    x, rate = read_wav(path)
    n, hop = 1024, 512
    if len(x) < n:
        return float("nan")
    win = np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::hop] * win
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    total = power.sum(axis=1)
    level = 10 * np.log10(total + 1e-12)
    voiced = (level > np.percentile(level, 95) - 30) & \
        (power[:, freqs < 1000].sum(axis=1) >= 0.5 * total)
    if not voiced.any():
        return float("nan")
    high = power[voiced][:, freqs > 5500].sum()
    return 10 * np.log10(high / power[voiced].sum() + 1e-12)


def main():
    sentences = [s.strip() for s in open(os.path.join(HERE, "voz", "frases.txt"), encoding="utf-8")
                 if s.strip()]
    text700 = open(os.path.join(SOURCE, "tests", "fixtures", "texto_voz.txt"), encoding="utf-8").read()
    text1100 = text700 + "\n" + open(os.path.join(HERE, "voz", "texto_extra.txt"), encoding="utf-8").read()
    set_level(3)

    print("Voz embutida (fala --wav) e espeak-ng -v pt-br; pasta de build: %s" % BUILD)
    g_ours = g_theirs = 0
    hb_ours, hb_theirs = [], []
    for i, s in enumerate(sentences + [text700]):
        a, b = os.path.join(work, "o%d.wav" % i), os.path.join(work, "e%d.wav" % i)
        ours(s, a)
        theirs(s, b)
        g_ours += gaps(a)
        g_theirs += gaps(b)
        if i == len(sentences):  # the 700-word text
            hb_ours.append(high_band_db(a))
            hb_theirs.append(high_band_db(b))
            print("texto de 700 palavras: lacunas %d (espeak-ng %d)" % (gaps(a), gaps(b)))
    print("lacunas de 25-100 ms (%d frases + texto): %d, espeak-ng %d, razao %.2f (meta <= 1.3)"
          % (len(sentences), g_ours, g_theirs, g_ours / max(1, g_theirs)))
    print("energia acima de 5,5 kHz em quadros vozeados (texto): %.1f dB, espeak-ng %.1f dB"
          " (meta: nao mais alta)" % (hb_ours[0], hb_theirs[0]))

    print("palavras curtas, duracao aparada (s):")
    worst = 10.0
    for w in SHORT_WORDS:
        a, b = os.path.join(work, "wo.wav"), os.path.join(work, "we.wav")
        ours(w, a)
        theirs(w, b)
        o, e = trimmed_seconds(a), trimmed_seconds(b)
        worst = min(worst, o / e if e > 0 else 0)
        print("  %-4s %.2f  espeak-ng %.2f  razao %.2f" % (w, o, e, o / e if e > 0 else 0))
    print("  menor razao %.2f (meta >= 0.7)" % worst)

    durations = {}
    for level in (1, 3, 5):
        set_level(level)
        a = os.path.join(work, "n%d.wav" % level)
        ours(text700, a)
        x, rate = read_wav(a)
        durations[level] = len(x) / rate
    set_level(3)
    b = os.path.join(work, "e700.wav")
    theirs(text700, b)
    x, rate = read_wav(b)
    print("texto de 700 palavras, duracao: nivel 1 %.1f s, nivel 3 %.1f s, nivel 5 %.1f s;"
          " 5/1 = %.2f (meta <= 0.6); espeak-ng %.1f s"
          % (durations[1], durations[3], durations[5], durations[5] / durations[1], len(x) / rate))

    cpu_o, cpu_e = [], []
    for _ in range(5):
        # Each run writes a new file: replacing the last run's 20 MB would add
        # the file system's truncation and early write-back to both programs.
        for name in ("c.wav", "d.wav"):
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        cpu_o.append(ours(text1100, os.path.join(work, "c.wav")))
        cpu_e.append(theirs(text1100, os.path.join(work, "d.wav")))
    mo, me = float(np.median(cpu_o)), float(np.median(cpu_e))
    print("texto de 1100 palavras, tempo de CPU (mediana de 5 pares): fala %.3f s, espeak-ng %.3f s,"
          " %.1fx mais rapida (meta >= 10)" % (mo, me, me / mo if mo > 0 else 0))


if __name__ == "__main__":
    try:
        main()
    finally:
        subprocess.run(["rm", "-rf", work])
