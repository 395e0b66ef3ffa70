// Subject and floor timed in alternating rounds, so one noisy moment of a shared machine does not
// decide a ratio: the per-round ratios as min/median/max.
#pragma once
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench {

struct Rounds {
  std::vector<double> subject, floor, ratio;  // seconds, and subject / floor, per round

  static double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double subject_median() const { return median_of(subject); }
  double floor_median() const { return median_of(floor); }
  // For a subject and floor timed over different numbers of calls: the ratios per call.
  Rounds& per_call(double subject_calls, double floor_calls) {
    for (double& s : subject) s /= subject_calls;
    for (double& f : floor) f /= floor_calls;
    for (std::size_t i = 0; i < ratio.size(); ++i) ratio[i] = subject[i] / floor[i];
    return *this;
  }
  // "min a, median b, max c" of the ratios.
  std::string ratios() const {
    std::vector<double> r = ratio;
    std::sort(r.begin(), r.end());
    return fmt::format("min {:.2f}, median {:.2f}, max {:.2f}", r.front(), r[r.size() / 2], r.back());
  }
};

// Times `subject` then `floor` in each of `rounds` rounds (at least one).
template <class Subject, class Floor>
Rounds interleaved(std::size_t rounds, Subject&& subject, Floor&& floor) {
  using Clock = std::chrono::steady_clock;
  auto timed = [](auto& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  Rounds out;
  for (std::size_t i = 0; i < std::max<std::size_t>(rounds, 1); ++i) {
    out.subject.push_back(timed(subject));
    out.floor.push_back(timed(floor));
    out.ratio.push_back(out.subject.back() / out.floor.back());
  }
  return out;
}

}  // namespace bench
