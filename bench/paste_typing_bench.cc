// A paste typed into a note: the host program's `type` with an article of
// lines (76 characters and a line break each, as a pasted text), at 128 KiB,
// 512 KiB, 1 MiB and 2 MiB, into a new note of the running app, then `back`,
// which saves the note. What one `type` hands in is one change, so the
// note is saved once, not every 30th line: the time per byte stays the same
// as the text grows. Prints the time per byte at each size and the largest
// size's against the smallest's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Apps/quillbox/DeviceClock.h"
#include "Apps/quillbox/HostSession.h"
#include "Notes/AppDelegate.h"
#include "Notes/MainStoryboard.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/ApplicationMain.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/Input.h"
#include "bench/BenchDevice.h"
#include "bench/BenchRuns.h"

#ifndef QUILLBOX_SOURCE_DIR
#error "QUILLBOX_SOURCE_DIR names the source tree (for the app's bundle)"
#endif

namespace {

std::string scratchDirectory() { return bench::scratchDirectory("pastebench"); }

// The app launched on a fresh device, as the host program launches it.
struct Fixture {
  std::unique_ptr<quillbox::HostSession> session;

  Fixture() {
    std::string device = scratchDirectory() + "/device";
    bench::bootAllowingNotifications(device);
    const std::string bundle = std::string(QUILLBOX_SOURCE_DIR) + "/Notes/Resources/Quillbox.app";
    ns::Bundle::setMainBundlePath(bundle);
    ui::AssetCatalog::shared().setDirectory(bundle + "/Assets");
    quillbox::DeviceClock::start(device);
    registerMainStoryboard();
    ui::applicationMain(std::make_shared<AppDelegate>());
    ui::Input::settle();
    session = std::make_unique<quillbox::HostSession>();
  }
};

std::unique_ptr<Fixture> theFixture;

Fixture& fixture() {
  if (!theFixture) theFixture = std::make_unique<Fixture>();
  return *theFixture;
}

// `bytes` of text in lines of 76 letters, as `type` takes it ("\n" escaped).
std::string typeCommand(size_t bytes) {
  std::string command = "type ";
  uint64_t state = 88172645463325252ull;
  const char letters[] = "abcdefghijklmnopqrstuvwxyz      ";
  for (size_t typed = 0; typed < bytes; typed += 77) {
    if (typed) command += "\\n";
    for (int i = 0; i < 76; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      command += letters[state % 32];
    }
  }
  return command;
}

std::map<size_t, double> secondsPerByte;

void TypeAPaste(benchmark::State& state, size_t bytes) {
  auto& session = *fixture().session;
  const std::string command = typeCommand(bytes);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!session.run("tap +").ok) {
      state.SkipWithError("no new note");
      break;
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (!session.run(command).ok || !session.run("back").ok) state.SkipWithError("the paste was not typed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) secondsPerByte[bytes] = seconds / double(state.iterations()) / double(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const size_t sizes[] = {128 << 10, 512 << 10, 1 << 20, 2 << 20};
  for (size_t bytes : bench::runOnce() ? std::vector<size_t>{128 << 10} : std::vector<size_t>(sizes, sizes + 4)) {
    benchmark::RegisterBenchmark(("TypeAPaste/" + std::to_string(bytes >> 10) + "KiB").c_str(),
                                 [bytes](benchmark::State& s) { TypeAPaste(s, bytes); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(bench::runs(5));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!secondsPerByte.empty()) {
    std::printf("\n%10s %16s\n", "size", "ns per byte");
    for (const auto& [bytes, perByte] : secondsPerByte) std::printf("%7zu KiB %16.2f\n", bytes >> 10, perByte * 1e9);
    double smallest = secondsPerByte.begin()->second, largest = secondsPerByte.rbegin()->second;
    std::printf("largest / smallest, per byte: %.2f\n", largest / smallest);
  }
  theFixture.reset();
  ui::Application::shared().reset();
  dispatch::RunLoop::main().drain();
  std::filesystem::remove_all(scratchDirectory());
  return 0;
}
