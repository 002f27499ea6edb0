// The MBROLA binding: the calls Ondila's engine makes on a diphone
// synthesizer, in MBROLA's phoneme-line format ("name ms [percent Hz]..."),
// giving 16-bit mono samples at 16000 Hz. Two backends stand behind it: the
// mbrola program driven through pipes, when it and its voice are installed,
// and our own pitch-synchronous overlap-add renderer over our diphone voice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mbrola {

class Synth {
 public:
  virtual ~Synth() = default;
  // init_MBR: opens the voice database; negative on failure.
  virtual int init(const std::string& databasePath) = 0;
  // write_MBR: one phoneme line (a ";" comment, "#" flushes); negative when
  // the line is rejected.
  virtual int write(const std::string& line) = 0;
  // flush_MBR: synthesizes everything written so far.
  virtual void flush() = 0;
  // read_MBR: up to maxSamples samples; 0 when none are left, negative on an
  // error (a missing diphone while missing diphones are errors).
  virtual int read(int16_t* buffer, int maxSamples) = 0;
  // reset_MBR: drops pending lines and samples.
  virtual void reset() = 0;
  // setNoError_MBR: non-zero means a missing diphone is a short silence.
  virtual void setNoError(int value) = 0;
  // close_MBR.
  virtual void close() = 0;
  // lastErrorStr_MBR.
  virtual std::string lastError() const = 0;
};

std::unique_ptr<Synth> newRenderer();
std::unique_ptr<Synth> newProgram(const std::string& programPath);

// The "library" for a database path: the mbrola program when it is installed
// and the database is not one of ours, else our renderer. Empty when neither
// can serve (the library counts as missing).
std::unique_ptr<Synth> load(const std::string& databasePath);

// Overrides where the mbrola program is looked for (tests); empty: PATH.
void setProgramForTesting(const std::string& path);

}  // namespace mbrola
