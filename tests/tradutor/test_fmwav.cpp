/*
 * Tests for the wave player, its parser, speech cutter and tone maker, and for the capture output
 * and resampler. Most tests install an in-memory audio output whose log records each block handed
 * to the device, with its bytes and format, plus counters for opens, clears and pending bytes. The
 * tests then check how files are split, padded, converted or refused. The fmwav settings are
 * globals shared by every test, so the fixture resets them before and after each one. Capture
 * tests write real files under a scratch settings root and read them back through the same parser.
 */
#include "tradutor/fmwav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/audio.h"
#include "tests/support/test_env.h"
#include "tests/tradutor/wave_fixtures.h"

namespace {

using platform::AudioFormat;
using platform::MemoryAudioLog;
using wavefix::ramp;
using wavefix::wave;

// Fixture for player tests: each test gets a fresh memory log and a sons directory under a scratch
// root.
class WaveOutput : public ::testing::Test {
 protected:
  // The player switches are globals, so every one is forced to a known value here and no earlier
  // test can leak into this one.
  void SetUp() override {
    log = std::make_shared<MemoryAudioLog>();
    fmwav::useOutput(platform::makeMemoryAudioOutput(log));
    fmwav::keyStopsPlayback = true;
    fmwav::noWaitAfterFile = false;
    fmwav::fastPlayback = false;
    fmwav::cutSpeech = false;
    // A key left over from an earlier test would stop playback before any block is logged.
    fmwin::clearKeyQueue();
    dir = settings.root() + "/sons";
    std::filesystem::create_directories(dir);
  }
  // Cut speech and fast playback change the format of later blocks, so they are put back even when
  // a test fails midway.
  void TearDown() override {
    fmwav::cutSpeech = false;
    fmwav::fastPlayback = false;
    fmwin::clearKeyQueue();
  }
  // Writes the bytes as a file in the fixture directory and returns its full path, ready for
  // playWaveFile.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    testenv::writeFile(path, wavefix::str(bytes));
    return path;
  }
  // Sizes of the logged blocks in the order they were queued, for comparing against expected
  // splits.
  std::vector<size_t> blockSizes() const {
    std::vector<size_t> sizes;
    for (const auto& b : log->blocks) sizes.push_back(b.bytes.size());
    return sizes;
  }

  // Declared first, so it is built before the log and the directory name that depend on its root.
  testenv::ScratchSettings settings;
  std::shared_ptr<MemoryAudioLog> log;
  std::string dir;
};

TEST_F(WaveOutput, FilePiecesKeepTheLastPieceLongerThan256Bytes) {
  // Files go out in 8192-byte pieces, but a last piece under 256 bytes is avoided by taking 256
  // from the one before. For 8200 bytes, 8192 + 8 would leave 8, so 7936 + 264 is sent; 8447 gives
  // 7936 + 511, while 8448 already ends on exactly 256.
  struct Case {
    size_t dataSize;
    std::vector<size_t> pieces;
  } cases[] = {
      {8200, {7936, 264}},
      {8192, {8192}},
      {20000, {8192, 8192, 3616}},
      {8447, {7936, 511}},
      {8448, {8192, 256}},
      {300, {300}},
  };
  for (const Case& c : cases) {
    // The log keeps blocks across loop rounds, so each case starts from an empty one.
    log->blocks.clear();
    EXPECT_EQ(fmwav::playWaveFile(file("a.wav", wave(ramp(c.dataSize)))), 0);
    EXPECT_EQ(blockSizes(), c.pieces) << c.dataSize;
  }
}

// 8-bit silence is 128, the middle of the unsigned range.
TEST_F(WaveOutput, ShortAndPartialEightBitMonoBlocksEndInSilence) {
  std::vector<uint8_t> data = ramp(100);
  std::vector<uint8_t> image = wave(data);
  fmwav::playWaveBuffer(image.data(), image.size());
  fmwav::waitWhilePlaying();
  ASSERT_EQ(log->blocks.size(), 1u);
  const auto& b = log->blocks[0].bytes;
  // 100 bytes are shorter than the 256-byte minimum block, so the block is padded to 256.
  ASSERT_EQ(b.size(), 256u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 99, b.begin()));
  EXPECT_EQ(b[99], 128);  // the last copied byte
  for (size_t i = 100; i < 256; ++i) ASSERT_EQ(b[i], 128) << i;

  // A full block keeps its last byte; a partial one loses it to silence.
  log->blocks.clear();
  // 9192 bytes split into 8192 + 1000, since 1000 is already at least 256.
  fmwav::playWaveFile(file("b.wav", wave(ramp(8192 + 1000))));
  ASSERT_EQ(log->blocks.size(), 2u);
  EXPECT_NE(log->blocks[0].bytes.back(), 128);
  EXPECT_EQ(log->blocks[1].bytes.size(), 1000u);
  EXPECT_EQ(log->blocks[1].bytes.back(), 128);
}

// For 16-bit sound silence is 0, and here every data byte survives: only 8-bit blocks lose their
// last byte to 128.
TEST_F(WaveOutput, ShortSixteenBitBlocksArePaddedWithZeroSilenceAndKeepTheirLastByte) {
  std::vector<uint8_t> data = ramp(40);
  std::vector<uint8_t> image = wave(data, 22050, 16, 1);
  fmwav::playWaveBuffer(image.data(), image.size());
  ASSERT_EQ(log->blocks.size(), 1u);
  const auto& b = log->blocks[0].bytes;
  ASSERT_EQ(b.size(), 256u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin()));
  for (size_t i = 40; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
}

// Fast playback raises the rate by half, truncated: 11025 * 1.5 = 16537.5 gives 16537. Cutting
// turns 16-bit mono into 8-bit, leaves stereo as it is, and combines with fast playback.
TEST_F(WaveOutput, FormatsAsTheDeviceGetsThem) {
  struct Case {
    const char* what;
    bool cut, fast;
    uint32_t rate;
    uint16_t bits, channels;
    AudioFormat expected;
  } cases[] = {
      {"plain", false, false, 11025, 8, 1, {11025, 8, 1}},
      {"fast playback", false, true, 11025, 8, 1, {16537, 8, 1}},
      {"cut 16-bit mono becomes 8-bit", true, false, 22050, 16, 1, {22050, 8, 1}},
      {"cut stereo stays as it is", true, false, 22050, 16, 2, {22050, 16, 2}},
      {"cut and fast", true, true, 11025, 16, 1, {16537, 8, 1}},
  };
  for (const Case& c : cases) {
    log->blocks.clear();
    fmwav::cutSpeech = c.cut;
    fmwav::fastPlayback = c.fast;
    std::vector<uint8_t> image = wave(ramp(4000), c.rate, c.bits, c.channels);
    fmwav::playWaveBuffer(image.data(), image.size());
    ASSERT_FALSE(log->blocks.empty()) << c.what;
    EXPECT_EQ(log->blocks[0].format, c.expected) << c.what;
  }
}

// With cutting on, a 16-bit stereo buffer still arrives byte for byte as it was stored.
TEST_F(WaveOutput, StereoIsNeitherConvertedNorCut) {
  fmwav::cutSpeech = true;
  std::vector<uint8_t> data = ramp(6000);
  std::vector<uint8_t> image = wave(data, 22050, 16, 2);
  fmwav::playWaveBuffer(image.data(), image.size());
  ASSERT_EQ(log->blocks.size(), 1u);
  EXPECT_EQ(log->blocks[0].bytes, data);
}

// Opens counts device opens: the first buffer opens, the change to 22050 Hz 16-bit opens again,
// and the repeat of the same format reuses the open device.
TEST_F(WaveOutput, AFormatChangeReopensTheDevice) {
  std::vector<uint8_t> a = wave(ramp(500), 11025, 8, 1);
  std::vector<uint8_t> b = wave(ramp(500), 22050, 16, 1);
  fmwav::playWaveBuffer(a.data(), a.size());
  fmwav::playWaveBuffer(b.data(), b.size());
  fmwav::playWaveBuffer(b.data(), b.size());
  EXPECT_EQ(log->opens, 2);
}

// A file of the same name in the rapido subdirectory is played instead of the one asked for. The
// trace reports that path only once, and cutting is switched off for it and back on afterwards.
TEST_F(WaveOutput, AFasterRecordingIsPreferredAndPlayedUncut) {
  std::vector<uint8_t> normal = ramp(5000, 20);
  std::vector<uint8_t> fast(3000);
  // An alternating 200/40 pattern that differs from the ramp, so the log shows which file was
  // played.
  for (size_t i = 0; i < fast.size(); ++i) fast[i] = static_cast<uint8_t>(i % 2 ? 200 : 40);
  std::string path = file("_65.wav", wave(normal));
  file("rapido/_65.wav", wave(fast));
  std::vector<std::string> asked;
  fmwav::setTrace([&asked](const std::string& f) { asked.push_back(f); });
  fmwav::cutSpeech = true;
  EXPECT_EQ(fmwav::playWaveFile(path), 0);
  fmwav::setTrace(nullptr);
  EXPECT_TRUE(fmwav::cutSpeech);  // restored
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], dir + "/rapido/_65.wav");
  ASSERT_EQ(log->blocks.size(), 1u);
  std::vector<uint8_t> expected = fast;
  // The 3000 bytes fit in one partial block, so the last byte becomes 8-bit silence.
  expected.back() = 128;
  EXPECT_EQ(log->blocks[0].bytes, expected);
}

TEST_F(WaveOutput, APendingKeyStopsAFileBeforeItPlays) {
  const uint8_t key = 'x';
  // A key queued before playing makes playWaveFile return 0 without queueing a block.
  fmwin::queueKey(&key, 1);
  EXPECT_EQ(fmwav::playWaveFile(file("a.wav", wave(ramp(30000)))), 0);
  EXPECT_TRUE(log->blocks.empty());
  EXPECT_EQ(fmwin::keyCount(), 1);  // the key stays for the caller

  fmwav::keyStopsPlayback = false;
  EXPECT_EQ(fmwav::playWaveFile(file("a.wav", wave(ramp(30000)))), 0);
  // With keys ignored, 30000 bytes play as 8192 * 3 + 5424, four blocks.
  EXPECT_EQ(log->blocks.size(), 4u);
}

TEST_F(WaveOutput, AKeyWhileTheQueueIsFullDropsEverythingQueued) {
  // The memory output never drains while holdQueue is set, and noWaitAfterFile lets playWaveFile
  // return with all fifteen 8192-byte blocks still queued.
  log->holdQueue = true;  // nothing drains: the queue fills up
  fmwav::noWaitAfterFile = true;
  std::string path = file("long.wav", wave(ramp(8192 * 15)));
  EXPECT_EQ(fmwav::playWaveFile(path), 0);
  EXPECT_EQ(fmwav::queuedBlocks(), 15);
  EXPECT_TRUE(fmwav::wavePlaying());
  const uint8_t key = 27;
  // Queueing Escape alone is enough here: the test calls nothing else before checking that the
  // player's queue and the device's pending bytes are empty and the device was cleared at least
  // once.
  fmwin::queueKey(&key, 1);
  EXPECT_FALSE(fmwav::wavePlaying());
  EXPECT_EQ(fmwav::queuedBlocks(), 0);
  EXPECT_EQ(log->pending, 0u);
  EXPECT_GE(log->clears, 1);
}

// Each broken image is derived from a good 44-byte header plus data; offset 12 holds the format
// chunk id and offset 16 its little-endian size.
TEST_F(WaveOutput, BadFilesAnswerMinusOneAndPlayNothing) {
  std::vector<uint8_t> good = wave(ramp(1000));
  std::vector<uint8_t> notRiff = good;
  std::memcpy(notRiff.data(), "RIFX", 4);
  std::vector<uint8_t> noFmt = good;
  std::memcpy(noFmt.data() + 12, "fmtx", 4);
  std::vector<uint8_t> hugeFmt = good;
  hugeFmt[16] = 0x01, hugeFmt[17] = 0x21;  // 8449 bytes: more than the work buffer
  std::vector<uint8_t> shortFmt = good;
  // A format chunk of 14 bytes is below the 16 that the rate, bits and channels need.
  shortFmt[16] = 14;
  // An extra chunk claiming 0xFFFFFFF0 bytes, far past the end of the image.
  std::vector<uint8_t> absurdChunk = wave(ramp(100), 11025, 8, 1,
                                          {'j', 'u', 'n', 'k', 0xF0, 0xFF, 0xFF, 0xFF});
  // 36 bytes hold the RIFF header and the format chunk but stop before the data chunk.
  std::vector<uint8_t> noData(good.begin(), good.begin() + 36);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
      {"not RIFF", notRiff},
      {"no format chunk", noFmt},
      {"format chunk larger than the buffer", hugeFmt},
      {"format chunk too short", shortFmt},
      {"chunk size past the end", absurdChunk},
      {"no data chunk", noData},
      {"header cut inside the format", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
  };
  for (const Case& c : cases) {
    log->blocks.clear();
    EXPECT_EQ(fmwav::playWaveFile(file("bad.wav", c.bytes)), -1) << c.what;
    EXPECT_TRUE(log->blocks.empty()) << c.what;
  }
  // A path that does not exist is refused with the same -1.
  EXPECT_EQ(fmwav::playWaveFile(dir + "/missing.wav"), -1);
}

// The header claims 20000 bytes but only 9000 follow it; 8192 + 808 are still played before -1
// comes back.
TEST_F(WaveOutput, DataCutShortPlaysWhatIsThereAndAnswersMinusOne) {
  std::vector<uint8_t> bytes = wave(ramp(20000));
  bytes.resize(44 + 9000);
  EXPECT_EQ(fmwav::playWaveFile(file("cut.wav", bytes)), -1);
  EXPECT_EQ(blockSizes(), (std::vector<size_t>{8192, 808}));
}

// 24 bits, zero channels and 0 Hz each come back as errBadFormat before any block is queued.
TEST_F(WaveOutput, UnplayableFormatsAnswerTheDeviceError) {
  EXPECT_EQ(fmwav::playWaveFile(file("24.wav", wave(ramp(600), 11025, 24, 1))), fmwav::errBadFormat);
  EXPECT_EQ(fmwav::playWaveFile(file("0ch.wav", wave(ramp(600), 11025, 8, 0))), fmwav::errBadFormat);
  EXPECT_EQ(fmwav::playWaveFile(file("0hz.wav", wave(ramp(600), 0, 8, 1))), fmwav::errBadFormat);
  EXPECT_TRUE(log->blocks.empty());
}

// A 10-byte LIST chunk, 8 bytes of header and 2 of content, sits before the data, so the data
// starts at 44 + 10 = 54.
TEST(WaveImage, ParserStaysInsideTheImage) {
  std::vector<uint8_t> good = wave(ramp(100), 22050, 16, 2, {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'});
  fmwav::WaveInfo info;
  ASSERT_TRUE(fmwav::parseWaveImage(good.data(), good.size(), info));
  EXPECT_EQ(info.sampleRate, 22050u);
  EXPECT_EQ(info.bitsPerSample, 16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.dataOffset, 54u);
  EXPECT_EQ(info.dataSize, 100u);

  std::vector<uint8_t> lying = wave(ramp(100));
  // A data size of 0x7FFFFFFF is accepted but clamped to the 100 bytes actually present.
  lying[40] = 0xFF, lying[41] = 0xFF, lying[42] = 0xFF, lying[43] = 0x7F;
  ASSERT_TRUE(fmwav::parseWaveImage(lying.data(), lying.size(), info));
  EXPECT_EQ(info.dataSize, 100u);  // clamped to what the image holds

  std::vector<uint8_t> lowerCase = wave(ramp(10));
  // Chunk ids are matched without regard to case.
  std::memcpy(lowerCase.data(), "riff", 4);
  std::memcpy(lowerCase.data() + 12, "FMT ", 4);
  std::memcpy(lowerCase.data() + 36, "DATA", 4);
  EXPECT_TRUE(fmwav::parseWaveImage(lowerCase.data(), lowerCase.size(), info));

  // Every image shorter than a full 44-byte header is refused.
  for (size_t cut = 0; cut < 44; ++cut) {
    EXPECT_FALSE(fmwav::parseWaveImage(good.data(), cut, info)) << cut;
  }
  // An unknown chunk whose size is 0xFFFFFFFF makes the parse fail instead of wrapping the offset.
  std::vector<uint8_t> hugeChunk = wave(ramp(10), 11025, 8, 1, {'x', 'x', 'x', 'x', 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_FALSE(fmwav::parseWaveImage(hugeChunk.data(), hugeChunk.size(), info));
}

// A voiced-like signal: one sharp peak every `period` samples.
std::vector<uint8_t> pulses(size_t n, size_t period) {
  // Between peaks the samples stay within 108..147; for example k = 1 gives 128 + 37 - 20 = 145
  // and k = 2 gives 128 + 34 - 20 = 142.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    size_t k = i % period;
    v[i] = static_cast<uint8_t>(k == 0 ? 250 : 128 + (k * 37 % 40) - 20);
  }
  return v;
}

// With a peak every 100 samples, dropping about every other period keeps between 40% and 60% of
// 8192 bytes.
TEST(SpeechCutter, DropsAboutEveryOtherPitchPeriod) {
  std::vector<uint8_t> v = pulses(8192, 100);
  size_t kept = fmwav::cutSpeechPiece(v.data(), v.size(), 8, 11025);
  EXPECT_GT(kept, 8192u * 4 / 10);
  EXPECT_LT(kept, 8192u * 6 / 10);
}

TEST(SpeechCutter, ShortPiecesStayAndSixteenBitBecomesEightBit) {
  std::vector<uint8_t> v = pulses(999, 100);
  std::vector<uint8_t> copy = v;
  // 999 samples are returned whole and unchanged: pieces this short are not cut.
  EXPECT_EQ(fmwav::cutSpeechPiece(v.data(), v.size(), 8, 11025), 999u);
  EXPECT_EQ(v, copy);

  // 1998 bytes of 16-bit samples are 999 samples: converted, not cut.
  std::vector<uint8_t> s16;
  for (int i = 0; i < 999; ++i) {
    // Values from -27000 to 27000 in steps of 9000, stored little-endian.
    int16_t sample = static_cast<int16_t>((i % 7 - 3) * 9000);
    s16.push_back(static_cast<uint8_t>(sample & 0xFF));
    s16.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
  }
  std::vector<uint8_t> expect;
  // 16-bit to 8-bit keeps the high byte and flips its sign bit: -27000 is 0x9688, so 0x96 ^ 0x80
  // gives 0x16.
  for (int i = 0; i < 999; ++i) expect.push_back(static_cast<uint8_t>(s16[2 * i + 1] ^ 128));
  EXPECT_EQ(fmwav::cutSpeechPiece(s16.data(), s16.size(), 16, 11025), 999u);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), s16.begin()));
}

TEST(SpeechCutter, EndsOnPiecesWithoutPeaksAndStaysInsideShortPieces) {
  // Nothing above 0: no peak to move to; the cutter must still end.
  std::vector<uint8_t> zeros(8192, 0);
  // Only termination and staying within the input are checked; how much is kept is left open.
  EXPECT_LE(fmwav::cutSpeechPiece(zeros.data(), zeros.size(), 8, 11025), zeros.size());
  // At rates other than 11025 the first search reaches to sample 1320.
  for (size_t n : {1000u, 1100u, 1320u, 1321u, 1500u}) {
    std::vector<uint8_t> v = pulses(n, 80);
    // Sizes just below, at and above 1320 check that the first search does not read past a short
    // piece at 22050 Hz.
    EXPECT_LE(fmwav::cutSpeechPiece(v.data(), n, 8, 22050), n) << n;
  }
}

// One second of 11025 Hz 8-bit mono: the data holds just 96 and 160 apart from a final 128,
// switching about twice per cycle, 882 times for 441 Hz.
TEST(Tone, OneSecondOfSquareWaveWithItsHeader) {
  std::vector<uint8_t> t = fmwav::toneImage(441);
  ASSERT_GE(t.size(), 44u);
  fmwav::WaveInfo info;
  ASSERT_TRUE(fmwav::parseWaveImage(t.data(), t.size(), info));
  EXPECT_EQ(info.sampleRate, 11025u);
  EXPECT_EQ(info.bitsPerSample, 8);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.dataSize, t.size() - 44);
  EXPECT_GT(info.dataSize, 10900u);
  EXPECT_LE(info.dataSize, 11025u);
  int changes = 0;
  for (size_t i = 44; i + 1 < t.size(); ++i) {
    ASSERT_TRUE(t[i] == 96 || t[i] == 160) << i;
    if (t[i] != t[i + 1]) ++changes;
  }
  EXPECT_EQ(t.back(), 128);
  EXPECT_NEAR(changes, 2 * 441, 6);
  // Extreme frequencies, 1 Hz up to the sample rate, must not give an image larger than 11071
  // bytes.
  for (uint16_t f : {1, 2, 100, 5000, 11024, 11025}) {
    std::vector<uint8_t> x = fmwav::toneImage(f);
    EXPECT_LE(x.size(), 11071u) << f;
  }
}

TEST_F(WaveOutput, ToneLoopsUntilStopped) {
  // The tone uses its own output, so a separate log with a held queue shows what it keeps queued.
  auto toneLog = std::make_shared<MemoryAudioLog>();
  toneLog->holdQueue = true;
  fmwav::useToneOutput(platform::makeMemoryAudioOutput(toneLog));
  fmwin::soundTone(800);
  ASSERT_FALSE(toneLog->blocks.empty());
  EXPECT_EQ(toneLog->blocks[0].format, (AudioFormat{11025, 8, 1}));
  // At 11025 bytes per second of 8-bit mono, this many pending bytes are at least ten seconds
  // queued ahead.
  EXPECT_GE(toneLog->pending, 11025u * 10);  // seconds of the loop queued ahead
  fmwin::stopTone();
  EXPECT_EQ(toneLog->pending, 0u);
  fmwav::useToneOutput(nullptr);
}

// The capture device --------------------------------------------------------------

struct WavFile {
  // Format and little-endian 16-bit samples read back from a capture file.
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<int16_t> samples;
};

// Returns an empty WavFile when the header does not parse; data is read as 16-bit pairs, whatever
// the header says.
WavFile readCapture(const std::string& path) {
  std::string bytes = testenv::readFile(path);
  WavFile w;
  fmwav::WaveInfo info;
  std::vector<uint8_t> v(bytes.begin(), bytes.end());
  if (!fmwav::parseWaveImage(v.data(), v.size(), info)) return w;
  w.rate = info.sampleRate, w.bits = info.bitsPerSample, w.channels = info.channels;
  // The capture output must rewrite the sizes on close so that header and file length agree.
  EXPECT_EQ(info.dataOffset + info.dataSize, v.size()) << "header describes the whole file";
  for (size_t i = info.dataOffset; i + 1 < v.size(); i += 2) {
    w.samples.push_back(static_cast<int16_t>(v[i] | (v[i + 1] << 8)));
  }
  return w;
}

TEST(Capture, ConvertsEverySoundTo16BitMono22050) {
  testenv::ScratchSettings settings;
  std::string path = settings.root() + "/captura.wav";
  // The second argument is false, for writing as fast as blocks are queued, as opposed to the
  // paced capture below.
  auto out = platform::makeCaptureOutput(path, false);
  ASSERT_TRUE(out->open({11025, 8, 1}));
  // 192 is 128 + 64, which at 16 bits should come out near 64 * 256 = 16384.
  std::vector<uint8_t> eight(1000, 192);  // +64 in 8-bit
  ASSERT_TRUE(out->queue(eight.data(), eight.size()));
  // Opening again with another format in mid-file is accepted, and the file stays 22050 Hz 16-bit
  // mono.
  ASSERT_TRUE(out->open({44100, 16, 2}));
  std::vector<uint8_t> stereo;
  for (int i = 0; i < 4000; ++i) wavefix::put16(stereo, static_cast<uint16_t>(i % 2 ? 1000 : 3000));
  ASSERT_TRUE(out->queue(stereo.data(), stereo.size()));
  out.reset();  // the end of the last sound is written when the output closes
  WavFile w = readCapture(path);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.channels, 1);
  // 1000 samples at 11025 Hz become 2000; 2000 frames at 44100 become 1000.
  ASSERT_NEAR(static_cast<double>(w.samples.size()), 3000, 4);
  EXPECT_NEAR(w.samples[1000], 64 * 256, 200);
  // Sample 2500 falls inside the stereo part, where 1000 and 3000 average to 2000.
  EXPECT_NEAR(w.samples[2500], 2000, 30);  // the two channels averaged
  struct stat sb;
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // The capture file is made readable and writable by its owner alone.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST(Capture, AFileWrittenInLargePiecesHoldsEverySampleInOrder) {
  // Sound already at the file's rate goes through unchanged; the pieces
  // straddle the size at which the file writes and its page boundaries.
  testenv::ScratchSettings settings;
  std::string path = settings.root() + "/grande.wav";
  auto out = platform::makeCaptureOutput(path, false);
  ASSERT_TRUE(out->open({22050, 16, 1}));
  std::vector<int16_t> all;
  // 481081 samples in uneven pieces, from a single sample up to 200000.
  for (size_t piece : {200000u, 131073u, 7u, 150000u, 1u}) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < piece; ++i) {
      // Stepping by 7919 modulo 60000 gives values in -30000..29999 that jump widely, so a lost or
      // repeated stretch shows in the comparison.
      const auto v = static_cast<int16_t>((all.size() * 7919) % 60000 - 30000);
      all.push_back(v);
      wavefix::put16(bytes, static_cast<uint16_t>(v));
    }
    ASSERT_TRUE(out->queue(bytes.data(), bytes.size()));
  }
  out.reset();
  WavFile w = readCapture(path);
  ASSERT_EQ(w.samples.size(), all.size());
  EXPECT_TRUE(w.samples == all);
}

TEST(Capture, PacedCaptureWritesOnlyWhatHasPlayed) {
  testenv::ScratchSettings settings;
  std::string path = settings.root() + "/captura.wav";
  // Old content must be gone after the first open.
  testenv::writeFile(path, std::string(5000, 'x'));  // truncated when first opened
  auto out = platform::makeCaptureOutput(path, true);
  ASSERT_TRUE(out->open({11025, 8, 1}));
  std::vector<uint8_t> second(11025, 200);
  ASSERT_TRUE(out->queue(second.data(), second.size()));
  // Paced output holds queued bytes until their playing time comes, so almost the whole second is
  // still queued.
  EXPECT_GT(out->queuedBytes(), 10000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Clearing drops what has not played yet, so the file keeps only about 0.1 s, roughly 2205
  // samples at 22050 Hz.
  out->clear();
  EXPECT_EQ(out->queuedBytes(), 0u);
  WavFile w = readCapture(path);
  // About 0.1 s of sound reached the file; the rest was dropped by the stop.
  EXPECT_GT(w.samples.size(), 1000u);
  EXPECT_LT(w.samples.size(), 21000u);
}

// All of `data` through a fresh resampler to 22050 Hz, the filter's tail
// included; nothing for a format it refuses.
std::vector<int16_t> resampled(const platform::AudioFormat& from, const std::vector<uint8_t>& data) {
  // Drain flushes what the filter still holds after the last input, so the length matches the
  // whole input.
  platform::Resampler r;
  std::vector<int16_t> out;
  if (!r.reset(from, 22050)) return out;
  r.convert(data.data(), data.size(), out);
  r.drain(out);
  return out;
}

// Feeding 333 and then 667 bytes must give the same samples as one call, within 1, and the same
// count of about 1000 * 22050 / 16000 = 1378.
TEST(Capture, ResamplingContinuesAcrossBlocks) {
  std::vector<uint8_t> data = ramp(1000);
  const std::vector<int16_t> whole = resampled({16000, 8, 1}, data);
  std::vector<int16_t> split;
  platform::Resampler two;
  ASSERT_TRUE(two.reset({16000, 8, 1}, 22050));
  two.convert(data.data(), 333, split);
  two.convert(data.data() + 333, 667, split);
  two.drain(split);
  ASSERT_NEAR(static_cast<double>(whole.size()), 1000 * 22050.0 / 16000, 2);
  ASSERT_EQ(whole.size(), split.size());
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(whole[i], split[i], 1) << i;
}

TEST(Capture, FullScaleSoundClipsAtTheEdgesOfTheRange) {
  // An 8-bit square wave from 0 to 255: the filter rings past full scale at
  // every edge, and those samples must stay at the edge, never wrap round.
  std::vector<uint8_t> square;
  // A full-range square wave that switches every 10 samples.
  for (int i = 0; i < 11025; ++i) square.push_back((i / 10) % 2 == 0 ? 255 : 0);
  const std::vector<int16_t> out = resampled({11025, 8, 1}, square);
  ASSERT_GT(out.size(), 22000u);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
  // A step of 60000 or more between neighbours would mean a value wrapped from one end of the
  // range to the other.
  for (size_t i = 1; i < out.size(); ++i) ASSERT_LT(std::abs(out[i] - out[i - 1]), 60000) << i;
}

// Power of one frequency in the samples (Goertzel), Hann-windowed.
double powerAt(const std::vector<int16_t>& x, double frequency, double rate) {
  // Goertzel recurrence over Hann-windowed samples; the result is the squared magnitude at that
  // frequency, compared only as ratios below.
  const double w = 2 * M_PI * frequency / rate;
  double s1 = 0, s2 = 0;
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
    const double s0 = x[i] * hann + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(Capture, SoundStoredAt11025HzLeavesNoMirrorImageAbove5500Hz) {
  // A vowel-like 3 kHz tone; linear interpolation to 22050 Hz leaves its
  // image at 11025 - 3000 = 8025 Hz about 20 dB down.
  std::vector<uint8_t> tone;
  for (int i = 0; i < 11025; ++i) {
    wavefix::put16(tone, static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 3000 * i / 11025.0))));
  }
  const std::vector<int16_t> out = resampled({11025, 16, 1}, tone);
  ASSERT_GT(out.size(), 20000u);
  // Samples 2000..18000 skip the start and end, where the filter is still filling or emptying.
  std::vector<int16_t> middle(out.begin() + 2000, out.begin() + 18000);
  const double signal = powerAt(middle, 3000, 22050);
  for (double image : {8025.0, 7000.0, 10000.0}) {
    // Every image frequency must be at least 60 dB below the 3 kHz signal, far below the 20 dB
    // that linear interpolation leaves.
    EXPECT_LT(10 * std::log10(powerAt(middle, image, 22050) / signal), -60) << image;
  }
}

}  // namespace

namespace {

TEST(WaveDevice, NoDeviceAnswersTheErrorAndStaysSilent) {
  testenv::ScratchSettings settings;
  std::string path = settings.root() + "/a.wav";
  testenv::writeFile(path, wavefix::str(wave(ramp(500))));
  // A named device that cannot be opened stands in for a machine without sound.
  fmwav::useOutput(platform::makeSdlAudioOutput("Falmira: dispositivo que n\xE3o existe"));
  EXPECT_EQ(fmwav::playWaveFile(path), fmwav::errNoDevice);
  EXPECT_FALSE(fmwav::wavePlaying());
  std::vector<uint8_t> image = wave(ramp(500));
  // A buffer with no device gives no return value and must not fail.
  fmwav::playWaveBuffer(image.data(), image.size());  // no answer, no harm
  fmwav::waveStop();
  fmwav::useOutput(nullptr);
}

TEST(WaveDevice, TheSettingNamesTheCaptureFile) {
  testenv::ScratchSettings settings;
  std::string capture = settings.root() + "/saida.wav";
  // An arquivo: prefix in this setting sends sound to that file instead of a device once
  // resetOutput reads it again.
  FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + capture);
  fmwav::resetOutput();
  std::string path = settings.root() + "/a.wav";
  // 1102 bytes at 11025 Hz are 0.1 s, so about 2204 samples at 22050 Hz.
  testenv::writeFile(path, wavefix::str(wave(ramp(1102))));  // 0.1 s
  EXPECT_EQ(fmwav::playWaveFile(path), 0);  // waits, paced, for the end
  EXPECT_FALSE(fmwav::wavePlaying());
  WavFile w = readCapture(capture);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_NEAR(static_cast<double>(w.samples.size()), 2204, 30);
  // Capture to a file reports no device id, -1.
  EXPECT_EQ(fmwav::waveDeviceId(), -1);
  fmwav::useOutput(nullptr);
}

}  // namespace

namespace {

TEST(WaveDevice, TheToneSoundsIntoTheCaptureFileUntilStopped) {
  testenv::ScratchSettings settings;
  std::string capture = settings.root() + "/tom.wav";
  FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + capture);
  fmwav::resetOutput();
  // With no tone output installed, the tone sounds through the output chosen by the setting.
  fmwav::useToneOutput(nullptr);
  fmwin::soundTone(441);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  fmwin::stopTone();
  WavFile w = readCapture(capture);
  EXPECT_GT(w.samples.size(), 1500u);  // about 0.15 s at 22050 Hz
  EXPECT_LT(w.samples.size(), 22050u);
  int high = 0, low = 0;
  for (int16_t v : w.samples) {
    if (v > 4000) ++high;
    if (v < -4000) ++low;
  }
  // A square wave spends most of its time at its two levels, so more than a third of the samples
  // each lie above 4000 and below -4000.
  EXPECT_GT(high, static_cast<int>(w.samples.size()) / 3);
  EXPECT_GT(low, static_cast<int>(w.samples.size()) / 3);
  fmwav::useToneOutput(nullptr);
  fmwav::useOutput(nullptr);
}

}  // namespace

namespace {

TEST(WaveFileNames, AWindows1252NameFindsItsFile) {
  testenv::ScratchSettings settings;
  auto log = std::make_shared<platform::MemoryAudioLog>();
  fmwav::useOutput(platform::makeMemoryAudioOutput(log));
  // The file on disk is named with UTF-8 bytes; the same name in single-byte Windows-1252 must
  // find it too.
  testenv::writeFile(settings.root() + "/cora\xC3\xA7\xC3\xA3o.wav", wavefix::str(wave(ramp(300))));
  EXPECT_EQ(fmwav::playWaveFile(settings.root() + "/cora\xE7\xE3o.wav"), 0);  // Windows-1252
  EXPECT_EQ(fmwav::playWaveFile(settings.root() + "/cora\xC3\xA7\xC3\xA3o.wav"), 0);  // as on disk
  // Each of the two calls plays the 300-byte file as one block.
  EXPECT_EQ(log->blocks.size(), 2u);
  fmwav::useOutput(nullptr);
}

}  // namespace
