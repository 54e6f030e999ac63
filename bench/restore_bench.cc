// Restoring N notes of 8 MB from a backup (N = 10, 50) as the app does
// (BackupRestore::start: off the main thread, then merged into the view
// context), against the store's own bulk write of the same text into a
// fresh store (one transaction of saves, each note saved as it is made, as
// the restore saves a long note on its own). Prints the ratio restore / write per N, the exponent k
// of the restore's time from 10 to 50 notes (time ~ notes^k), and how much
// the restore's peak memory rose above what the process held before it.
// A run that only shows the cases still work restores 2 notes of 1 MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Notes/BackupRestoreRun.h"
#include "Notes/NTBackupsManager.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Device.h"
#include "Platform/UIKit/Font.h"
#include "bench/BenchRuns.h"
#include "bench/NotesBenchSupport.h"

namespace {

std::string scratchDirectory() { return bench::scratchDirectory("restorebench"); }

// About `bytes` of text in lines of some 80 characters, a few of them
// outside ASCII, every 40th line bold.
ns::AttributedString noteText(size_t bytes) {
  std::string body;
  std::vector<ns::Range> bold;
  size_t units = 0;  // the text's length in UTF-16 units ("\u00e9" is two bytes, one unit)
  for (int line = 0; body.size() < bytes; ++line) {
    const std::string text = "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog by the caf\u00e9.\n";
    const size_t length = text.size() - 1;
    if (line % 40 == 0) bold.push_back(ns::Range{units, length - 1});
    body += text;
    units += length;
  }
  ns::AttributedString text(body);
  text.addAttribute(ns::kFontAttributeName, ns::AttributeValue(ui::Font::systemFont(17)), ns::Range{0, text.length()});
  for (const auto& range : bold)
    text.addAttribute(ns::kFontAttributeName, ns::AttributeValue(ui::Font::boldSystemFont(17)), range);
  return text;
}

// Writes `notes` notes of `text` into the store of `container`, in one new
// folder, in one transaction of saves (as a restore writes), each note
// saved as it is made and then let go: what the store holds at once is
// one note. False when a save failed.
bool writeNotes(cd::PersistentContainer& container, int notes, const ns::AttributedString& text) {
  bool saved = false;
  auto context = container.newBackgroundContext();
  context->performAndWait([&] {
    saved = context->saveAtomically(
        [&] {
          auto folder = NTData::insertNewFolderAtIndex(*context, 0);
          folder->setTitle("Folder");
          for (int i = 0; i < notes; ++i) {
            auto note = context->insertNewObject<NTNote>(NTNote::kEntityName);
            note->setFolder(folder);
            note->setDisplayOrder(i);
            note->setText(&text, ns::Date(700000000.0 + i));
            if (!context->save(nullptr)) return false;
            context->refreshAllObjects();
          }
          return true;
        },
        nullptr);
  });
  return saved;
}

// A backup of one folder of `notes` notes of that text, made once per size.
struct Backup {
  ns::AttributedString text;
  NTBackupsManager::Folders folders;

  Backup(int notes, size_t bytes) : text(noteText(bytes)) {
    static int made = 0;
    const std::string path =
        ns::Device::current().documentsDirectory() + "/Source-" + std::to_string(made++) + ".sqlite";
    auto container = bench::openNotesStore(path);
    if (!writeNotes(*container, notes, text)) std::fprintf(stderr, "store: a note was not saved\n");
    const std::string archive = backUp(container);
    folders = open(archive);
  }

  static std::string backUp(const std::shared_ptr<cd::PersistentContainer>& container) {
    std::mutex mutex;
    std::string path;
    bool done = false;
    NTBackupsManager::startBackup(false, container, [&](float, const NTBackup* backup, const ns::Error* error) {
      std::lock_guard lock(mutex);
      if (backup) path = backup->URL().path();
      if (error) std::fprintf(stderr, "backup: %s\n", error->description().c_str());
      if (backup || error) done = true;
    });
    dispatch::RunLoop::main().runUntil([&] {
      std::lock_guard lock(mutex);
      return done;
    }, 1800);
    return path;
  }

  static NTBackupsManager::Folders open(const std::string& archive) {
    std::mutex mutex;
    NTBackupsManager::Folders read;
    bool done = false;
    NTBackupsManager::openBackup(NTBackup(ns::URL::fileURLWithPath(archive)),
                                 [&](float, const NTBackupsManager::Folders* folders, const ns::Error* error) {
                                   std::lock_guard lock(mutex);
                                   if (folders) read = *folders;
                                   if (error) std::fprintf(stderr, "open: %s\n", error->description().c_str());
                                   if (folders || error) done = true;
                                 });
    dispatch::RunLoop::main().runUntil([&] {
      std::lock_guard lock(mutex);
      return done;
    }, 1800);
    return read;
  }
};

Backup& backup(int notes, size_t bytes) {
  static std::map<std::pair<int, size_t>, std::unique_ptr<Backup>> made;
  auto& b = made[{notes, bytes}];
  if (!b) b = std::make_unique<Backup>(notes, bytes);
  return *b;
}

// A fresh store, removed with its companion files when the case is done.
struct FreshStore {
  std::string path;
  std::shared_ptr<cd::PersistentContainer> container;
  FreshStore() {
    static int made = 0;
    path = scratchDirectory() + "/Target-" + std::to_string(made++) + ".sqlite";
    container = bench::openNotesStore(path);
  }
  ~FreshStore() {
    container.reset();
    for (const char* part : {"", "-wal", "-shm"}) std::filesystem::remove(path + part);
  }
};

void restore(benchmark::State& state, int notes, size_t bytes) {
  Backup& source = backup(notes, bytes);
  std::vector<BackupRestore::Choice> all;
  for (const auto& [title, list] : source.folders) {
    all.push_back({title, {}});
    for (size_t i = 0; i < list.size(); ++i) all.back().notes.push_back(uint32_t(i));
  }
  long growthKiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<FreshStore>();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = bench::statusKiB("VmRSS");
    size_t restored = 0;
    bool ended = false;
    state.ResumeTiming();
    BackupRestore::start(store->container->viewContext(), source.folders, all, nullptr,
                         [&](const BackupRestore::Ending& ending) {
                           restored = ending.restored ? ending.restored->notes : 0;
                           ended = true;
                         });
    dispatch::RunLoop::main().runUntil([&] { return ended; }, 3600);
    state.PauseTiming();
    growthKiB = std::max(growthKiB, bench::statusKiB("VmHWM") - before);
    if (restored != size_t(notes)) state.SkipWithError("not every note restored");
    store.reset();
    state.ResumeTiming();
  }
  state.counters["peak_growth_MiB"] = double(growthKiB) / 1024.0;
}

// The same text written into a fresh store, a note at a time.
void write(benchmark::State& state, int notes, size_t bytes) {
  Backup& source = backup(notes, bytes);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<FreshStore>();
    state.ResumeTiming();
    const bool saved = writeNotes(*store->container, notes, source.text);
    state.PauseTiming();
    if (!saved) state.SkipWithError("a note was not saved");
    store.reset();
    state.ResumeTiming();
  }
}

constexpr size_t kNoteBytes = 8u << 20;

void registerCases() {
  struct Size {
    int notes;
    size_t bytes;
    const char* name;
  };
  std::vector<Size> sizes = {{10, kNoteBytes, "10x8MB"}, {50, kNoteBytes, "50x8MB"}};
  if (bench::runOnce()) sizes = {{2, 1u << 20, "2x1MB"}};
  for (const auto& size : sizes) {
    benchmark::RegisterBenchmark((std::string("Restore") + size.name).c_str(),
                                 [size](benchmark::State& state) { restore(state, size.notes, size.bytes); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(bench::runs(3));
    benchmark::RegisterBenchmark((std::string("Write") + size.name).c_str(),
                                 [size](benchmark::State& state) { write(state, size.notes, size.bytes); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(bench::runs(3));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ns::Device::boot(scratchDirectory() + "/device");
  registerCases();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %13s %11s %8s %16s\n", "notes", "restore (ms)", "write (ms)", "ratio", "peak growth (MiB)");
  for (const char* size : {"2x1MB", "10x8MB", "50x8MB"}) {
    auto a = reporter.seconds.find(std::string("Restore") + size), b = reporter.seconds.find(std::string("Write") + size);
    if (a == reporter.seconds.end() || b == reporter.seconds.end()) continue;
    std::printf("%-8s %13.1f %11.1f %8.2f %16.1f\n", size, a->second * 1e3, b->second * 1e3, a->second / b->second,
                reporter.counters[std::string("Restore") + size]["peak_growth_MiB"]);
  }
  auto small = reporter.seconds.find("Restore10x8MB"), large = reporter.seconds.find("Restore50x8MB");
  if (small != reporter.seconds.end() && large != reporter.seconds.end())
    std::printf("\nrestore 10 -> 50 notes: k = %.3f\n", bench::scalingExponent(small->second, large->second, 10, 50));
  bench::removeScratchDirectory(scratchDirectory());
  return 0;
}
