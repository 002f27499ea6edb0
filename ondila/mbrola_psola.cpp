// Our own diphone renderer. Each phoneme of the lines is made of the second
// half of the diphone that leads into it and the first half of the diphone
// that leads out of it; those halves are stretched or squeezed to the
// phoneme's duration and given the pitch contour of the lines by
// pitch-synchronous overlap-add: two-period grains of the voice, taken at its
// pitch marks, are laid down one synthesis period apart.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "ondila/mbrola.h"
#include "ondila/vozdifones.h"

namespace mbrola {

namespace {

constexpr double kRate = ondila::kVoiceRate;
constexpr int kMinPeriod = 40;   // 400 Hz
constexpr int kMaxPeriod = 400;  // 40 Hz

struct Phoneme {
  std::string name;
  double ms = 0;
  std::vector<std::pair<double, double>> points;  // percent, Hz
};

struct Segment {
  long out0, out1;                       // output samples
  double ana0, ana1;                     // analysis samples of the unit
  const ondila::DiphoneUnit* unit;       // null: silence
};

// The voice last opened stays loaded for the life of the program: the engine
// opens it again whenever it starts afresh.
std::shared_ptr<const ondila::DiphoneVoice> openVoice(const std::string& path) {
  static std::string cachedPath;
  static std::shared_ptr<const ondila::DiphoneVoice> cached;
  if (cached && cachedPath == path) return cached;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return nullptr;
  auto voice = std::make_shared<ondila::DiphoneVoice>();
  if (!ondila::decodeVoice(bytes, *voice)) return nullptr;
  cachedPath = path;
  cached = voice;
  return voice;
}

class Renderer : public Synth {
 public:
  int init(const std::string& databasePath) override {
    voice_ = openVoice(databasePath);
    reset();
    if (!voice_) {
      error_ = "database " + databasePath + " cannot be opened";
      return -1;
    }
    return 0;
  }

  int write(const std::string& text) override {
    if (!voice_) return -1;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == ';') continue;
      if (line[first] == '#') {
        flush();
        continue;
      }
      Phoneme p;
      std::istringstream fields(line.substr(first));
      if (!(fields >> p.name >> p.ms) || p.ms < 0 || p.ms > 60000) {
        error_ = "bad phoneme line: " + line;
        return -1;
      }
      double position, hertz;
      while (fields >> position >> hertz) {
        if (hertz > 0) p.points.emplace_back(std::clamp(position, 0.0, 100.0), hertz);
      }
      if (!fields.eof()) {
        error_ = "bad pitch point: " + line;
        return -1;
      }
      pending_.push_back(std::move(p));
    }
    return 0;
  }

  void flush() override {
    if (pending_.empty()) return;
    render(pending_);
    pending_.clear();
  }

  int read(int16_t* buffer, int maxSamples) override {
    if (missingError_) {
      missingError_ = false;
      return -1;
    }
    const size_t n = std::min(out_.size() - next_, static_cast<size_t>(std::max(0, maxSamples)));
    if (n > 0) std::memcpy(buffer, out_.data() + next_, n * sizeof(int16_t));
    next_ += n;
    if (next_ == out_.size()) out_.clear(), next_ = 0;
    return static_cast<int>(n);
  }

  void reset() override {
    pending_.clear();
    out_.clear();
    next_ = 0;
    missingError_ = false;
  }
  void setNoError(int value) override { noError_ = value; }
  void close() override {
    reset();
    voice_.reset();
  }
  std::string lastError() const override { return error_; }

 private:
  const ondila::DiphoneUnit* unitOf(const std::string& a, const std::string& b) {
    auto it = voice_->find(a + "-" + b);
    if (it != voice_->end()) return &it->second;
    error_ = "diphone " + a + "-" + b + " missing";
    if (noError_ == 0) missingError_ = true;
    return nullptr;
  }

  // The pitch asked for at output sample t, 0 when the lines give none.
  static double pitchAt(const std::vector<std::pair<double, double>>& contour, double t) {
    if (contour.empty()) return 0;
    if (t <= contour.front().first) return contour.front().second;
    if (t >= contour.back().first) return contour.back().second;
    auto hi = std::upper_bound(contour.begin(), contour.end(), t,
                               [](double v, const std::pair<double, double>& p) { return v < p.first; });
    auto lo = hi - 1;
    const double span = hi->first - lo->first;
    return span <= 0 ? hi->second : lo->second + (hi->second - lo->second) * (t - lo->first) / span;
  }

  void render(const std::vector<Phoneme>& phonemes) {
    const size_t n = phonemes.size();
    // Phoneme i occupies [bounds[i], bounds[i+1]) of the output; rounding the
    // running total keeps the whole exactly as long as the lines ask.
    std::vector<long> bounds(n + 1, 0);
    double total = 0;
    std::vector<std::pair<double, double>> contour;
    for (size_t i = 0; i < n; ++i) {
      for (const auto& [percent, hz] : phonemes[i].points) {
        contour.emplace_back((total + phonemes[i].ms * percent / 100.0) * kRate / 1000.0, hz);
      }
      total += phonemes[i].ms;
      bounds[i + 1] = std::lround(total * kRate / 1000.0);
    }
    std::stable_sort(contour.begin(), contour.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Diphone d leads from phoneme d-1 into phoneme d; the utterance is
    // framed by silences.
    std::vector<const ondila::DiphoneUnit*> units(n + 1);
    for (size_t d = 0; d <= n; ++d) {
      units[d] = unitOf(d == 0 ? "_" : phonemes[d - 1].name, d == n ? "_" : phonemes[d].name);
    }
    std::vector<Segment> segments;
    for (size_t i = 0; i < n; ++i) {
      const ondila::DiphoneUnit* in = units[i];
      const ondila::DiphoneUnit* out = units[i + 1];
      const double a = in ? double(in->end - in->boundary) : 1.0;
      const double b = out ? double(out->boundary - out->start) : 1.0;
      const long split = bounds[i] + std::lround(double(bounds[i + 1] - bounds[i]) * a / std::max(1e-9, a + b));
      segments.push_back({bounds[i], split, in ? double(in->boundary) : 0, in ? double(in->end) : 0, in});
      segments.push_back({split, bounds[i + 1], out ? double(out->start) : 0, out ? double(out->boundary) : 0, out});
    }

    const long length = bounds[n];
    std::vector<float> mix(static_cast<size_t>(length), 0.0f);
    size_t s = 0;
    double t = 0;
    while (t < double(length) && s < segments.size()) {
      while (s < segments.size() && double(segments[s].out1) <= t) ++s;
      if (s == segments.size()) break;
      const Segment& g = segments[s];
      if (g.unit == nullptr || g.unit->marks.empty() || g.out1 <= g.out0) {
        t = std::max(t + 80.0, double(g.out1));
        continue;
      }
      const double analysis = g.ana0 + (t - double(g.out0)) * (g.ana1 - g.ana0) / double(g.out1 - g.out0);
      t += grain(*g.unit, analysis, t, pitchAt(contour, t), mix);
    }
    out_.reserve(out_.size() + mix.size());
    for (float v : mix) out_.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32767L, 32767L)));
  }

  // Lays one grain of the unit, from the mark nearest to `analysis`, centred
  // on output sample t; answers the distance to the next grain.
  static double grain(const ondila::DiphoneUnit& u, double analysis, double t, double hertz, std::vector<float>& mix) {
    auto position = [](uint32_t m) { return static_cast<long>(m & ~ondila::kVoicedMark); };
    auto it = std::lower_bound(u.marks.begin(), u.marks.end(), analysis,
                               [&](uint32_t m, double v) { return double(position(m)) < v; });
    if (it == u.marks.end() || (it != u.marks.begin() && analysis - double(position(*(it - 1))) < double(position(*it)) - analysis)) {
      if (it != u.marks.begin()) --it;
    }
    const long mark = position(*it);
    const bool voiced = (*it & ondila::kVoicedMark) != 0;
    long left = it != u.marks.begin() ? mark - position(*(it - 1)) : 0;
    long right = it + 1 != u.marks.end() ? position(*(it + 1)) - mark : 0;
    if (left == 0) left = right;
    if (right == 0) right = left;
    const int period = static_cast<int>(std::clamp((left + right) / 2, long(kMinPeriod), long(kMaxPeriod)));
    const double step = voiced && hertz > 0 ? std::clamp(kRate / hertz, double(kMinPeriod), double(kMaxPeriod))
                                            : double(period);
    // Overlapping Hann windows add up to period / step; the gain keeps the level.
    const double gain = voiced ? std::min(1.0, step / period) : 1.0;
    const long centre = std::lround(t);
    for (long k = -period + 1; k < period; ++k) {
      const long src = mark + k;
      const long dst = centre + k;
      if (src < 0 || src >= static_cast<long>(u.samples.size()) || dst < 0 || dst >= static_cast<long>(mix.size())) continue;
      const double w = 0.5 + 0.5 * std::cos(M_PI * double(k) / period);
      mix[static_cast<size_t>(dst)] += static_cast<float>(u.samples[static_cast<size_t>(src)] * w * gain);
    }
    return step;
  }

  std::shared_ptr<const ondila::DiphoneVoice> voice_;
  std::vector<Phoneme> pending_;
  std::vector<int16_t> out_;
  size_t next_ = 0;
  int noError_ = 0;
  bool missingError_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<Synth> newRenderer() { return std::make_unique<Renderer>(); }

}  // namespace mbrola
