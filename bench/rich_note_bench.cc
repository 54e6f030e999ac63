// Storing and opening a rich note of 128, 512 and 2,048 paragraphs, each of
// 20 runs of bold, plain and italic text (about 700 bytes of RTF a
// paragraph), against reading the same RTF with our RTF reader in the same
// run. Storing is archiving the text as the notes store keeps it (the
// "ClassNameTransformer"), opening is reading that archive back.
//
// Prints per size the RTF and archive sizes, the times and the time per RTF
// byte of storing and opening; the ratio of that time per byte at 2,048 to
// 128 paragraphs; opening the 2,048-paragraph note against parsing its RTF;
// and the peak memory of a process of its own that reads the RTF, stores
// and opens the note, against 20 times the RTF plus 40 MiB. That process
// reports its own peak: the kernel's count for a child starts from what
// the bench held when it forked (all three notes, after the timings).
#include <benchmark/benchmark.h>

#include <any>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "Notes/ClassNameTransformer.h"
#include "Platform/UIKit/RTFReader.h"
#include "bench/BenchRuns.h"
#include "bench/NotesBenchSupport.h"
#include "bench/RatioReporter.h"

namespace {

constexpr int kSizes[] = {128, 512, 2048};
constexpr const char* kChildFlag = "--store-and-open=";

std::string richRtf(int paragraphs) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl\\f0\\fswiss Helvetica;}\n\\f0\\fs34 ";
  for (int p = 0; p < paragraphs; ++p) {
    for (int r = 0; r < 20; ++r) {
      std::string words = "word" + std::string(size_t(1 + r % 4), 'x') + " lorem ipsum dolor ";
      if (r % 3 == 0) {
        rtf += "{\\b " + words + "}";
      } else if (r % 3 == 1) {
        rtf += words;
      } else {
        rtf += "{\\i " + words + "}";
      }
    }
    rtf += "\\par\n";
  }
  return rtf + "}";
}

struct Note {
  std::string rtf;
  ns::AttributedString text;
  ns::Data archive;
};

ClassNameTransformer& transformer() {
  static ClassNameTransformer* shared = [] {
    ClassNameTransformer::registerTransformer();
    return new ClassNameTransformer();
  }();
  return *shared;
}

ns::AttributedString parse(const std::string& rtf) { return ui::RTFReader().read(rtf).value_or(ns::AttributedString()); }
ns::Data store(const ns::AttributedString& text) {
  return std::any_cast<ns::Data>(transformer().transformedValue(std::any(text)));
}
ns::AttributedString open(const ns::Data& archive) {
  return std::any_cast<ns::AttributedString>(transformer().reverseTransformedValue(std::any(archive)));
}

const Note& note(int paragraphs) {
  static std::map<int, Note> notes;
  auto it = notes.find(paragraphs);
  if (it == notes.end()) {
    Note n;
    n.rtf = richRtf(paragraphs);
    n.text = parse(n.rtf);
    n.archive = store(n.text);
    it = notes.emplace(paragraphs, std::move(n)).first;
  }
  return it->second;
}

std::string name(const char* task, int paragraphs) { return task + std::to_string(paragraphs); }

void registerSizes() {
  for (int size : kSizes) {
    benchmark::RegisterBenchmark(name("Parse", size).c_str(), [size](benchmark::State& state) {
      const Note& n = note(size);
      for (auto _ : state) benchmark::DoNotOptimize(parse(n.rtf));
    })->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(0.5));
    benchmark::RegisterBenchmark(name("Store", size).c_str(), [size](benchmark::State& state) {
      const Note& n = note(size);
      for (auto _ : state) benchmark::DoNotOptimize(store(n.text));
    })->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(0.5));
    benchmark::RegisterBenchmark(name("Open", size).c_str(), [size](benchmark::State& state) {
      const Note& n = note(size);
      for (auto _ : state) benchmark::DoNotOptimize(open(n.archive));
    })->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(0.5));
  }
}

// The process measured for peak memory: reads the RTF, stores the note,
// opens it, and prints its peak in KiB; fails when the text does not come
// back whole.
int storeAndOpen(int paragraphs) {
  std::string rtf = richRtf(paragraphs);
  ns::AttributedString text = parse(rtf);
  ns::Data archive = store(text);
  bool whole = open(archive) == text && text.length() > 0;
  std::printf("%ld\n", bench::statusKiB("VmHWM"));
  return whole ? 0 : 1;
}

// Peak memory in bytes of a process storing and opening a note of
// `paragraphs`, and whether it got the text back.
std::pair<long, bool> peakOfStoreAndOpen(int paragraphs) {
  std::string output = std::filesystem::temp_directory_path() /
                       ("rich_note_peak." + std::to_string(::getpid()) + "." + std::to_string(paragraphs));
  std::fflush(stdout);  // else the child's copy of the buffer is written too
  int status = bench::runProgram({"/proc/self/exe", kChildFlag + std::to_string(paragraphs)}, nullptr, output);
  long kib = std::atol(bench::readFile(output).c_str());
  std::filesystem::remove(output);
  return {kib * 1024L, status == 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], kChildFlag, std::strlen(kChildFlag)) == 0)
    return storeAndOpen(std::atoi(argv[1] + std::strlen(kChildFlag)));
  std::map<int, std::pair<long, bool>> peaks;
  for (int size : kSizes) peaks[size] = peakOfStoreAndOpen(size);
  registerSizes();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto seconds = [&](const char* task, int size) {
    auto it = reporter.seconds.find(name(task, size));
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  std::printf("\n%10s %9s %12s %9s %9s %9s %14s %9s %11s\n", "paragraphs", "RTF (KB)", "archive (KB)", "parse ms",
              "store ms", "open ms", "store+open/B", "peak MiB", "limit MiB");
  std::map<int, double> perByte;
  for (int size : kSizes) {
    const Note& n = note(size);
    perByte[size] = (seconds("Store", size) + seconds("Open", size)) / double(n.rtf.size());
    auto [peak, whole] = peaks[size];
    double limit = 20.0 * double(n.rtf.size()) / (1 << 20) + 40;
    std::printf("%10d %9.1f %12.1f %9.2f %9.2f %9.2f %11.1f ns %9.1f %11.1f%s\n", size, n.rtf.size() / 1024.0,
                n.archive.size() / 1024.0, seconds("Parse", size) * 1e3, seconds("Store", size) * 1e3,
                seconds("Open", size) * 1e3, perByte[size] * 1e9, double(peak) / (1 << 20), limit,
                whole ? "" : "  (the child failed)");
  }
  if (perByte[128] > 0)
    std::printf("\nstore+open time per RTF byte, 2,048 / 128 paragraphs: %.2f (aim <= 1.3)\n",
                perByte[2048] / perByte[128]);
  bench::printRatio(reporter, "open2048", "Open2048", "Parse2048", "RTF parse");
  std::printf("(aim: opening <= 5 times parsing the RTF)\n");
  return 0;
}
