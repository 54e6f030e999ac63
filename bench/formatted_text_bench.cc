// A long formatted text shared to Quillbox, the whole programs as a person
// starts them: `jotshare --yes --rtf FILE` on a fresh device, then
// `quillbox --script` (a script of "quit") on that device, which imports
// the package, then `quillbox --script` again, opening the note and leaving
// it (a later launch reads the note from the store), and once more typing a
// word into it before leaving it (the note stored anew). Two shapes of RTF:
// - paragraphs of runs of bold, plain, italic and bold italic text with
//   \u escapes (about 230 bytes and 6 runs a paragraph), at 1.5, 3, 6 and
//   24 MiB: from a long letter to near what a note holds;
// - formatting changed at every character ("{\b x}y", 3.5 bytes a run),
//   the most runs a byte of RTF gives, at 0.75, 3 and 12 MiB: the last near
//   what a note holds, each change of formatting counted as 8 characters.
// A text past what a note holds is refused by Jotshare.
//
// Prints per size each run's CPU time, its CPU time per MiB of RTF
// beyond what it takes for a text of one line (starting the program), and
// its peak memory against 20 times the RTF plus 40 MiB; the CPU time of
// typing a word and leaving over that of opening alone (aim: at most 1.3);
// then, per shape and program, that CPU time per MiB at the largest size
// over that at the smallest (aim: at most 1.3, time linear in the text).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "bench/BenchRuns.h"
#include "bench/NotesBenchSupport.h"
#include "bench/RatioReporter.h"

#ifndef QUILLBOX_JOTSHARE_PATH
#error "QUILLBOX_JOTSHARE_PATH names the jotshare program"
#endif
#ifndef QUILLBOX_HOST_PATH
#error "QUILLBOX_HOST_PATH names the quillbox program"
#endif

namespace {

struct Shape {
  const char* name;
  std::vector<double> sizes;  // MiB of RTF
};
const Shape kParagraphs{"paragraphs", {1.5, 3, 6, 24}};
const Shape kDense{"dense", {0.75, 3, 12}};
constexpr double kRefusedSize = 48;  // paragraphs past what a note holds
constexpr double kFloorSize = 0;     // one line: what starting the programs costs

std::string scratch() { return bench::scratchDirectory("formattedtextbench"); }

struct Outcome {
  int status = -1;
  double cpuSeconds = 0;
  double peakMiB = 0;
};

// Runs `argv` with its output to /dev/null.
Outcome run(const std::vector<std::string>& argv) {
  Outcome result;
  long peak = 0;
  result.status = bench::runProgram(argv, &peak, "/dev/null", &result.cpuSeconds);
  result.peakMiB = double(peak) / (1 << 20);
  return result;
}

std::string sizeName(double mebibytes) {
  char name[32];
  std::snprintf(name, sizeof name, "%gMiB", mebibytes);
  return name;
}

std::string caseName(const char* shape, double mebibytes) { return std::string(shape) + "/" + sizeName(mebibytes); }

// `mebibytes` of RTF of `shape` (at least one line of it).
std::string rtfFile(const char* shape, double mebibytes) {
  std::string path = scratch() + "/" + shape + sizeName(mebibytes) + ".rtf";
  if (std::filesystem::exists(path)) return path;
  const size_t target = size_t(mebibytes * (1 << 20));
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\froman Times;}}\n"
      "{\\colortbl;\\red200\\green0\\blue0;}\n\\f0\\fs24 ";
  rtf.reserve(target + 512);
  if (std::string(shape) == kDense.name) {
    do rtf += "{\\b x}y";
    while (rtf.size() < target);
    rtf += "}";
    std::ofstream(path, std::ios::binary) << rtf;
    return path;
  }
  for (size_t p = 0; p == 0 || rtf.size() < target; ++p) {
    rtf += "{\\b Paragraph " + std::to_string(p) +
           " starts in bold} and goes on plainly, caf\\u233?s and na\\u239?ve words, "
           "{\\i then in italic with \\u8220?quotes\\u8221?} and {\\b\\i both at once} "
           "before it ends with plain words and a dash \\u8212? here.\\par\n";
  }
  rtf += "}";
  std::ofstream(path, std::ios::binary) << rtf;
  return path;
}

double mebibytesOf(const std::string& path) { return double(std::filesystem::file_size(path)) / (1 << 20); }

std::string openScript() {
  std::string path = scratch() + "/open.qbs";
  std::ofstream(path) << "tap 1\nback\nquit\n";
  return path;
}

std::string editScript() {
  std::string path = scratch() + "/edit.qbs";
  std::ofstream(path) << "tap 1\ntap TextView\ntype hello\nback\nquit\n";
  return path;
}

// Whether the device's hand-over directory was emptied and nothing was set aside.
bool importedAll(const std::string& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(device, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == "Not Imported") return false;
    if (name == "NotesToImport" && !fs::is_empty(it->path(), ec)) return false;
  }
  return !ec;
}

std::string quitScript() {
  std::string path = scratch() + "/quit.qbs";
  std::ofstream(path) << "quit\n";
  return path;
}

// The least CPU time and the most memory of the runs: the figures of a
// run that nothing else on the machine slowed.
void keep(Outcome* kept, const Outcome& one, bool first) {
  kept->status = one.status;
  kept->cpuSeconds = first ? one.cpuSeconds : std::min(kept->cpuSeconds, one.cpuSeconds);
  kept->peakMiB = std::max(kept->peakMiB, one.peakMiB);
}

void shareAndImport(benchmark::State& state, const char* shape, double mebibytes) {
  std::string input = rtfFile(shape, mebibytes);
  Outcome share, import, open, edit;
  int devices = 0;
  for (auto _ : state) {
    std::string device = scratch() + "/device-" + shape + sizeName(mebibytes) + "-" + std::to_string(devices);
    bench::bootAllowingNotifications(device);
    Outcome shared = run({QUILLBOX_JOTSHARE_PATH, "--device", device, "--yes", "--rtf", input});
    if (shared.status != 0) {
      state.SkipWithError("jotshare did not hand the text over");
      break;
    }
    Outcome imported = run({QUILLBOX_HOST_PATH, "--device", device, "--script", quitScript()});
    if (imported.status != 0 || !importedAll(device)) {
      state.SkipWithError("quillbox did not import the text");
      break;
    }
    Outcome opened = run({QUILLBOX_HOST_PATH, "--device", device, "--script", openScript()});
    if (opened.status != 0) {
      state.SkipWithError("quillbox did not open the note");
      break;
    }
    Outcome edited = run({QUILLBOX_HOST_PATH, "--device", device, "--script", editScript()});
    if (edited.status != 0) {
      state.SkipWithError("quillbox did not edit the note");
      break;
    }
    keep(&share, shared, devices == 0);
    keep(&import, imported, devices == 0);
    keep(&open, opened, devices == 0);
    keep(&edit, edited, devices == 0);
    ++devices;
    std::filesystem::remove_all(device);
  }
  state.counters["rtf_MiB"] = mebibytesOf(input);
  state.counters["jotshare_cpu_s"] = share.cpuSeconds;
  state.counters["jotshare_peak_MiB"] = share.peakMiB;
  state.counters["import_cpu_s"] = import.cpuSeconds;
  state.counters["import_peak_MiB"] = import.peakMiB;
  state.counters["open_cpu_s"] = open.cpuSeconds;
  state.counters["open_peak_MiB"] = open.peakMiB;
  state.counters["edit_cpu_s"] = edit.cpuSeconds;
  state.counters["edit_peak_MiB"] = edit.peakMiB;
}

void shareRefused(benchmark::State& state, const char* shape, double mebibytes) {
  std::string input = rtfFile(shape, mebibytes);
  Outcome share;
  for (auto _ : state) {
    std::string device = scratch() + "/refused";
    share = run({QUILLBOX_JOTSHARE_PATH, "--device", device, "--yes", "--rtf", input});
    if (share.status != 1) state.SkipWithError("jotshare did not refuse a text past what a note holds");
    std::filesystem::remove_all(device);
  }
  state.counters["rtf_MiB"] = mebibytesOf(input);
  state.counters["jotshare_cpu_s"] = share.cpuSeconds;
  state.counters["jotshare_peak_MiB"] = share.peakMiB;
}

class CounterReporter : public RatioReporter {
 public:
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred)
        for (const auto& [name, counter] : run.counters) counters[run.run_name.function_name][name] = counter.value;
    RatioReporter::ReportRuns(runs);
  }
};

void registerCase(const char* shape, double size, int runs) {
  benchmark::RegisterBenchmark(caseName(shape, size).c_str(),
                               [=](benchmark::State& s) { shareAndImport(s, shape, size); })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(runs);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Once (every test run): the smallest size only, to show it still works.
  std::vector<Shape> shapes = {kParagraphs, kDense};
  if (bench::runOnce()) shapes = {{kParagraphs.name, {kParagraphs.sizes.front()}}};
  const int runs = bench::runs(3);
  if (!bench::runOnce()) registerCase(kParagraphs.name, kFloorSize, runs);
  for (const Shape& shape : shapes)
    for (double size : shape.sizes) registerCase(shape.name, size, runs);
  if (!bench::runOnce())
    benchmark::RegisterBenchmark(caseName("refused", kRefusedSize).c_str(),
                                 [=](benchmark::State& s) { shareRefused(s, kParagraphs.name, kRefusedSize); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  CounterReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // What starting the programs costs, taken off each size's CPU time.
  auto& floor = reporter.counters[caseName(kParagraphs.name, kFloorSize)];
  const double shareFloor = floor.count("jotshare_cpu_s") ? floor["jotshare_cpu_s"] : 0;
  const double importFloor = floor.count("import_cpu_s") ? floor["import_cpu_s"] : 0;
  const double openFloor = floor.count("open_cpu_s") ? floor["open_cpu_s"] : 0;
  const double editFloor = floor.count("edit_cpu_s") ? floor["edit_cpu_s"] : 0;
  std::printf("\nCPU s/MiB: beyond a one-line text (%.2f s to share, %.2f s to import, %.2f s to open, %.2f s to edit)\n",
              shareFloor, importFloor, openFloor, editFloor);
  std::printf("%-10s %8s | %9s %10s %9s | %9s %10s %9s | %9s %10s %9s | %9s %10s %9s %9s | %9s\n", "shape", "RTF MiB",
              "share s", "share s/MiB", "peak MiB", "import s", "import s/MiB", "peak MiB", "open s", "open s/MiB",
              "peak MiB", "edit s", "edit s/MiB", "peak MiB", "edit/open", "budget");
  std::map<std::string, std::vector<double>> perMiB;
  for (const Shape& shape : shapes) {
    for (double size : shape.sizes) {
      auto& c = reporter.counters[caseName(shape.name, size)];
      if (!c.count("rtf_MiB")) continue;
      double rtf = c["rtf_MiB"], budget = 20 * rtf + 40;
      auto& share = perMiB[std::string(shape.name) + " jotshare"];
      auto& import = perMiB[std::string(shape.name) + " import"];
      share.push_back((c["jotshare_cpu_s"] - shareFloor) / rtf);
      auto& open = perMiB[std::string(shape.name) + " open"];
      import.push_back((c["import_cpu_s"] - importFloor) / rtf);
      open.push_back((c["open_cpu_s"] - openFloor) / rtf);
      auto& edit = perMiB[std::string(shape.name) + " edit"];
      edit.push_back((c["edit_cpu_s"] - editFloor) / rtf);
      std::printf(
          "%-10s %8.2f | %9.2f %10.3f %9.1f | %9.2f %10.3f %9.1f | %9.2f %10.3f %9.1f | %9.2f %10.3f %9.1f %9.2f | %9.1f\n",
          shape.name, rtf, c["jotshare_cpu_s"], share.back(), c["jotshare_peak_MiB"], c["import_cpu_s"], import.back(),
          c["import_peak_MiB"], c["open_cpu_s"], open.back(), c["open_peak_MiB"], c["edit_cpu_s"], edit.back(),
          c["edit_peak_MiB"], c["open_cpu_s"] > 0 ? c["edit_cpu_s"] / c["open_cpu_s"] : 0, budget);
    }
  }
  if (auto it = reporter.counters.find(caseName("refused", kRefusedSize)); it != reporter.counters.end()) {
    auto& c = it->second;
    std::printf("%-10s %8.2f | %9.2f %10s %9.1f | %-30s | %30s | %40s | %9.1f\n", kParagraphs.name, c["rtf_MiB"],
                c["jotshare_cpu_s"], "", c["jotshare_peak_MiB"], "refused, nothing handed over", "", "",
                20 * c["rtf_MiB"] + 40);
  }
  for (const auto& [program, values] : perMiB)
    if (values.size() > 1 && values.front() > 0)
      std::printf("%s: CPU per MiB, largest / smallest size: %.2f (aim <= 1.3)\n", program.c_str(),
                  values.back() / values.front());
  bench::removeScratchDirectory(scratch());
  return 0;
}
