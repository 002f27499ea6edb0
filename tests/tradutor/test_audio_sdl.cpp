// The SDL audio device, on SDL's silent "dummy" driver (it consumes sound in
// real time like a card): queueing, draining and an immediate stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace {

class SdlAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(SdlAudio, QueuedSoundDrainsAndAStopEmptiesTheQueueAtOnce) {
  auto out = platform::makeSdlAudioOutput("");
  if (!out->open({11025, 8, 1})) GTEST_SKIP() << "SDL sem o driver dummy";
  std::vector<uint8_t> second(11025, 128);
  ASSERT_TRUE(out->queue(second.data(), second.size()));
  size_t before = out->queuedBytes();
  EXPECT_GT(before, 9000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(out->queuedBytes(), before);
  out->clear();
  EXPECT_EQ(out->queuedBytes(), 0u);
  // Another format re-opens the device.
  ASSERT_TRUE(out->open({22050, 16, 2}));
  std::vector<uint8_t> stereo(4 * 100, 0);
  EXPECT_TRUE(out->queue(stereo.data(), stereo.size()));
  out->close();
  EXPECT_FALSE(out->isOpen());
}

TEST_F(SdlAudio, FormatsNoDeviceTakes) {
  auto out = platform::makeSdlAudioOutput("");
  EXPECT_FALSE(out->open({11025, 24, 1}));
  EXPECT_FALSE(out->open({11025, 8, 0}));
  EXPECT_FALSE(out->open({0, 8, 1}));
  EXPECT_FALSE(out->queue(reinterpret_cast<const uint8_t*>("x"), 1));
}

}  // namespace
