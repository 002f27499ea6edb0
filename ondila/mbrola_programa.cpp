// The mbrola program as the synthesizer: the phoneme lines written since the
// last flush go to "mbrola -e DATABASE - -.raw" on its standard input, and the
// raw 16-bit samples it prints are what read gives back. -e is there while
// missing diphones should not stop it (setNoError).
#include <cstring>
#include <vector>

#include "ondila/mbrola.h"
#include "platform/process.h"

namespace mbrola {

namespace {

constexpr int kTimeoutMs = 60000;

class Program : public Synth {
 public:
  explicit Program(std::string program) : program_(std::move(program)) {}

  int init(const std::string& databasePath) override {
    database_ = databasePath;
    reset();
    // One empty run tells whether the program accepts the database.
    std::string out;
    if (!platform::runFilter({program_, "-e", database_, "-", "-.raw"}, "_ 10\n#\n", out, kTimeoutMs)) {
      error_ = "mbrola: database not accepted: " + databasePath;
      return -1;
    }
    return 0;
  }
  int write(const std::string& line) override {
    if (database_.empty()) return -1;
    pending_ += line;
    if (pending_.empty() || pending_.back() != '\n') pending_ += '\n';
    return 0;
  }
  void flush() override {
    if (pending_.empty()) return;
    pending_ += "#\n";
    std::vector<std::string> argv = {program_};
    if (noError_ != 0) argv.push_back("-e");
    for (const char* a : {"", "-", "-.raw"}) argv.push_back(*a ? a : database_);
    std::string out;
    if (!platform::runFilter(argv, pending_, out, kTimeoutMs)) {
      error_ = "mbrola: synthesis failed";
      failed_ = true;
    }
    pending_.clear();
    const size_t start = samples_.size();
    samples_.resize(start + out.size() / 2);
    if (out.size() >= 2) std::memcpy(samples_.data() + start, out.data(), (out.size() / 2) * 2);
  }
  int read(int16_t* buffer, int maxSamples) override {
    if (failed_ && next_ == samples_.size()) {
      failed_ = false;
      return -1;
    }
    const size_t n = std::min(samples_.size() - next_, static_cast<size_t>(std::max(0, maxSamples)));
    if (n > 0) std::memcpy(buffer, samples_.data() + next_, n * sizeof(int16_t));
    next_ += n;
    if (next_ == samples_.size()) samples_.clear(), next_ = 0;
    return static_cast<int>(n);
  }
  void reset() override {
    pending_.clear();
    samples_.clear();
    next_ = 0;
    failed_ = false;
  }
  void setNoError(int value) override { noError_ = value; }
  void close() override {
    reset();
    database_.clear();
  }
  std::string lastError() const override { return error_; }

 private:
  std::string program_;
  std::string database_;
  std::string pending_;
  std::vector<int16_t> samples_;
  size_t next_ = 0;
  int noError_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<Synth> newProgram(const std::string& programPath) { return std::make_unique<Program>(programPath); }

}  // namespace mbrola
