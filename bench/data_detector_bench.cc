// Finding links and phone numbers, as the note editor does when a note is
// left, in texts of 25,000, 50,000, 100,000 and 400,000 characters of five
// shapes: one word of letters and digits (a pasted key), base64 (a blob, in
// one line), labels and dots with no known domain, host names run together
// ("a.com+b.com+..."), and prose with a link and a number now and then.
//
// Prints per shape the time per character at each size and the ratio of
// that time at 400,000 to 25,000 characters (aim: at most 1.3, time linear
// in the text). Each case runs five times, the runs of all cases taking
// turns in a random order, and counts by its median CPU time: a shared
// machine's load then weighs on every size alike.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/DataDetector.h"
#include "Platform/Foundation/StringUtf16.h"
#include "bench/BenchRuns.h"
#include "bench/RatioReporter.h"

namespace {

constexpr size_t kSizes[] = {25000, 50000, 100000, 400000};

// `pattern` repeated up to `size` characters.
std::u16string repeated(const std::string& pattern, size_t size) {
  std::string text;
  text.reserve(size + pattern.size());
  while (text.size() < size) text += pattern;
  text.resize(size);
  return ns::toUtf16(text);
}

std::u16string key(size_t size) {
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(size, 'a');
  uint64_t state = 88172645463325252ull;
  for (char& c : text) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = alphabet[state % 62];
  }
  return ns::toUtf16(text);
}

std::u16string base64(size_t size) {
  std::u16string text = key(size);
  for (size_t i = 7; i < size; i += 41) text[i] = i % 2 ? u'+' : u'/';
  return text;
}

std::u16string prose(size_t size) {
  return repeated("The meeting moved to Thursday; the notes are at example.org/minutes and Ann (ann@example.com) "
                  "takes calls on 555-123-4567 after nine. Bring the draft, the figures and a pen. ",
                  size);
}

const std::map<std::string, std::u16string (*)(size_t)> kShapes = {
    {"Key", key},
    {"Base64", base64},
    {"Labels", [](size_t size) { return repeated("a-b.", size); }},
    {"Hosts", [](size_t size) { return repeated("a.com+", size); }},
    {"Prose", prose},
};

std::string name(const std::string& shape, size_t size) { return shape + "/" + std::to_string(size); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes(std::begin(kSizes), std::end(kSizes));
  if (bench::runOnce()) sizes = {kSizes[0]};
  for (const auto& [shape, make] : kShapes) {
    for (size_t size : sizes) {
      auto text = std::make_shared<std::u16string>(make(size));
      benchmark::RegisterBenchmark(name(shape, size).c_str(), [text](benchmark::State& state) {
        ns::DataDetector detector(ns::kTextCheckingTypeLink | ns::kTextCheckingTypePhoneNumber);
        for (auto _ : state) benchmark::DoNotOptimize(detector.matches(std::u16string_view(*text)));
      })->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(0.2))->Repetitions(bench::runs(5))
          ->ReportAggregatesOnly(true);
    }
  }
  // A later flag on the command line still wins.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-8s", "shape");
  for (size_t size : sizes) std::printf(" %11zu ch", size);
  std::printf(" %12s\n", "largest/least");
  for (const auto& [shape, make] : kShapes) {
    std::printf("%-8s", shape.c_str());
    std::vector<double> perChar;
    for (size_t size : sizes) {
      auto it = reporter.cpuSeconds.find(name(shape, size));
      perChar.push_back(it == reporter.cpuSeconds.end() ? 0 : it->second / double(size));
      std::printf(" %11.1f ns", perChar.back() * 1e9);
    }
    if (perChar.front() > 0) std::printf(" %12.2f", perChar.back() / perChar.front());
    std::printf("\n");
  }
  std::printf("(time per character; aim: largest/least <= 1.3)\n");
  return 0;
}
