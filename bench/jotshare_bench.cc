// Jotshare handing over plain text, the whole program as a person starts
// it (`jotshare --device D --yes < FILE`), at 5, 10 and 20 MB of text in
// lines of 76 characters (base64's), each on a fresh device: its time
// against `cp` of the same file (what handing over the bytes costs at the
// least), and its peak memory against the budget of 5 times the text plus
// 40 MiB: the text is held as it was read and as the note's UTF-16, and the
// package is written from it; a screenful is laid out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "bench/BenchRuns.h"
#include "bench/RatioReporter.h"

#ifndef QUILLBOX_JOTSHARE_PATH
#error "QUILLBOX_JOTSHARE_PATH names the jotshare program"
#endif

namespace {

std::string scratch() { return bench::scratchDirectory("jotsharebench"); }

// Runs `argv` with `input` on standard input and its output to /dev/null:
// its exit status, and its peak resident memory in bytes.
int run(const std::vector<std::string>& argv, const std::string& input, long* peak) {
  pid_t child = ::fork();
  if (child == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
  *peak = usage.ru_maxrss * 1024L;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `megabytes` of text as base64 prints it: lines of 76 characters.
std::string textFile(int megabytes) {
  std::string path = scratch() + "/text" + std::to_string(megabytes) + ".txt";
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t state = 88172645463325252ull;
  std::string line(77, '\n');
  for (size_t written = 0; written < size_t(megabytes) * 1000000; written += line.size()) {
    for (size_t i = 0; i < 76; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      line[i] = alphabet[state % 64];
    }
    out << line;
  }
  return path;
}

double megabytesOf(const std::string& path) { return double(std::filesystem::file_size(path)) / (1 << 20); }

void handOver(benchmark::State& state, int megabytes) {
  std::string input = textFile(megabytes);
  long peak = 0;
  int device = 0;
  for (auto _ : state) {
    std::string directory = scratch() + "/device" + std::to_string(megabytes) + "-" + std::to_string(device++);
    if (run({QUILLBOX_JOTSHARE_PATH, "--device", directory, "--yes"}, input, &peak) != 0)
      state.SkipWithError("jotshare did not hand the text over");
  }
  double text = megabytesOf(input);
  state.counters["text_MiB"] = text;
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
  state.counters["budget_MiB"] = 5 * text + 40;
}

void copy(benchmark::State& state, int megabytes) {
  std::string input = textFile(megabytes);
  std::string to = scratch() + "/copy.txt";
  long peak = 0;
  for (auto _ : state) {
    std::filesystem::remove(to);
    if (run({"/bin/cp", input, to}, "/dev/null", &peak) != 0) state.SkipWithError("cp failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Once (every test run): the smallest size only, to show it still works.
  std::vector<int> sizes = bench::runOnce() ? std::vector<int>{2} : std::vector<int>{5, 10, 20};
  for (int megabytes : sizes) {
    std::string size = std::to_string(megabytes) + "MB";
    benchmark::RegisterBenchmark(("Jotshare" + size).c_str(), [=](benchmark::State& s) { handOver(s, megabytes); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(3));
    benchmark::RegisterBenchmark(("Copy" + size).c_str(), [=](benchmark::State& s) { copy(s, megabytes); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(3));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %10s %10s %12s %16s\n", "text", "text (MiB)", "peak (MiB)", "budget (MiB)", "peak / budget");
  for (int megabytes : sizes) {
    std::string name = "Jotshare" + std::to_string(megabytes) + "MB";
    auto& c = reporter.counters[name];
    if (!c.count("peak_MiB")) continue;
    std::printf("%-8s %10.1f %10.1f %12.1f %16.2f\n", (std::to_string(megabytes) + " MB").c_str(), c["text_MiB"],
                c["peak_MiB"], c["budget_MiB"], c["peak_MiB"] / c["budget_MiB"]);
  }
  for (int megabytes : sizes) {
    std::string size = std::to_string(megabytes) + "MB";
    bench::printRatio(reporter, size.c_str(), ("Jotshare" + size).c_str(), ("Copy" + size).c_str(), "cp");
  }
  bench::removeScratchDirectory(scratch());
  return 0;
}
