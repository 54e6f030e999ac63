// Launch at scale, whole processes started the same way:
// - the host program run with a script that only shows its first screen
//   (the folder list), on devices of 1,000, 10,000 and 100,000 notes in 100
//   folders, against the sqlite3 tool opening the same store and selecting
//   the rows that screen shows (each folder's title and count, and the
//   count of all notes);
// - the same launch on devices whose notes (10,000 and 100,000) lie in one
//   folder, with the program's peak memory.
// - the time to the first screen (the screen printed), on the same devices,
//   and both against the floor: a program linking the same libraries whose
//   main returns at once;
// - the first screen of the 1,000-note device whose measurement database
//   holds 100,000 stored events, against the same device with none (the
//   database copied in before each launch).
// Prints the ratio launch / sqlite3 per size, launch and first screen /
// floor, how the time grows with the store, and the measurement ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Device.h"
#include "bench/BenchDevice.h"
#include "bench/BenchRuns.h"
#include "bench/NotesBenchSupport.h"

#ifndef QUILLBOX_HOST_PATH
#error "QUILLBOX_HOST_PATH names the host program"
#endif
#ifndef LAUNCH_FLOOR_PATH
#error "LAUNCH_FLOOR_PATH names the floor program"
#endif

namespace {

constexpr int kFolders = 100;
constexpr int kFirstScreenRows = 16;  // the rows a phone shows

std::string scratchDirectory() { return bench::scratchDirectory("launchbench"); }

std::string script() {
  static std::string path = [] {
    std::string p = scratchDirectory() + "/first-screen.txt";
    std::ofstream(p) << "screen\n";
    return p;
  }();
  return path;
}

std::vector<std::string> launchCommand(const std::string& device) {
  return {QUILLBOX_HOST_PATH, "--device", device, "--script", script()};
}

// A device after its first launch (the app's one-time work: its "Notes"
// folder with a first note), with notes added then, as a person would:
// the measured launches are the ones made every day after.
struct Device {
  std::string directory;
  std::string store;

  Device(const std::string& name, int folders, int notesPerFolder) {
    directory = scratchDirectory() + "/" + name;
    bench::runProgram(launchCommand(directory));
    bench::bootAllowingNotifications(directory);
    store = ns::Device::current().documentsDirectory() + "/Notes.sqlite";
    bench::addNotes(store, folders, notesPerFolder, [](int n) {
      return ns::AttributedString("Note " + std::to_string(n) + "\nA line or two of what the note says.");
    });
    std::string shown = scratchDirectory() + "/" + name + "-screen.txt";
    bench::runProgram(launchCommand(directory), nullptr, shown);
    std::fprintf(stderr, "The first screen of every launch on %s:\n%s\n", name.c_str(), bench::readFile(shown).c_str());
  }
};

Device& device(const std::string& name, int folders, int notesPerFolder) {
  static std::map<std::string, std::unique_ptr<Device>> made;
  auto& d = made[name];
  if (!d) d = std::make_unique<Device>(name, folders, notesPerFolder);
  return *d;
}

// The folder list's rows: each folder's title and number of notes, in
// order, and the number of all notes for its first row.
const char* const kFolderListQuery =
    "SELECT COUNT(*) FROM Note; SELECT f.title, (SELECT COUNT(*) FROM Note n WHERE n.folder = f._pk) FROM Folder f "
    "ORDER BY f.displayOrder LIMIT ";

void launch(benchmark::State& state, const Device& d) {
  long peak = 0;
  for (auto _ : state) {
    if (bench::runProgram(launchCommand(d.directory), &peak) != 0) state.SkipWithError("the host program failed");
  }
  state.counters["peak_MiB"] = double(peak) / (1024.0 * 1024.0);
}

void sqlite3FirstScreen(benchmark::State& state, const Device& d) {
  const std::string query = kFolderListQuery + std::to_string(kFirstScreenRows);
  for (auto _ : state) {
    if (bench::runProgram({"sqlite3", d.store, query}) != 0) state.SkipWithError("sqlite3 failed");
  }
}

// Seconds from the start of the program to its first screen on standard
// output (the line after "> screen"); the program then runs to its end.
// Negative when it failed.
double secondsToFirstScreen(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  double shown = -1;
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    if (shown >= 0) continue;
    seen.append(buffer, static_cast<size_t>(n));
    size_t at = seen.find("> screen\n");
    if (at != std::string::npos && seen.size() > at + 9)
      shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ::close(out[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return shown;
}

void firstScreen(benchmark::State& state, const Device& d, const std::function<void()>& before = {}) {
  for (auto _ : state) {
    if (before) before();
    const double seconds = secondsToFirstScreen(launchCommand(d.directory));
    if (seconds < 0) {
      state.SkipWithError("the host program showed no first screen");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void floorProgram(benchmark::State& state) {
  for (auto _ : state) {
    if (bench::runProgram({LAUNCH_FLOOR_PATH}) != 0) state.SkipWithError("the floor program failed");
  }
}

// The 1,000-note device's measurement database with no stored events and
// with 100,000 (the stored-events limit), copies of those its launches
// stored; each launch starts from one of them.
struct MeasurementFiles {
  std::string database, empty, full;

  explicit MeasurementFiles(const Device& d) {
    database = d.directory + "/App/Library/Application Support/Zorori/Measurement/zorori-app-measurement.sql";
    empty = scratchDirectory() + "/measurement-empty.sql";
    full = scratchDirectory() + "/measurement-100k.sql";
    std::filesystem::copy_file(database, full, std::filesystem::copy_options::overwrite_existing);
    exec(full, "CREATE TEMP TABLE stored AS SELECT * FROM raw_events; DELETE FROM raw_events; "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
               "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
               "SELECT name, timestamp, metadata_fingerprint, data, is_realtime FROM n, stored LIMIT 100000");
    std::filesystem::copy_file(database, empty, std::filesystem::copy_options::overwrite_existing);
    exec(empty, "DELETE FROM raw_events; VACUUM");
  }
  static void exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "cannot fill %s: %s\n", path.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
  }
  // The copy is on disk before the launch: written back during it, the
  // larger copy would count against the launch.
  void use(const std::string& file) const {
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(database + suffix);
    std::filesystem::copy_file(file, database, std::filesystem::copy_options::overwrite_existing);
    int fd = ::open(database.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
};

const MeasurementFiles& measurementFiles(const Device& d) {
  static MeasurementFiles files(d);
  return files;
}

struct Size {
  const char* label;
  int notes;
};
constexpr Size kSizes[] = {{"1k", 1000}, {"10k", 10000}, {"100k", 100000}};
constexpr Size kOneFolderSizes[] = {{"10k", 10000}, {"100k", 100000}};

void registerBenchmarks() {
  for (const Size& size : kSizes) {
    const std::string name = std::string("spread") + size.label;
    const int perFolder = size.notes / kFolders;
    benchmark::RegisterBenchmark(("Launch" + std::string(size.label)).c_str(), [=](benchmark::State& state) {
      launch(state, device(name, kFolders, perFolder));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
    benchmark::RegisterBenchmark(("FirstScreen" + std::string(size.label)).c_str(), [=](benchmark::State& state) {
      firstScreen(state, device(name, kFolders, perFolder));
    })->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::runs(5));
    benchmark::RegisterBenchmark(("Sqlite3FirstScreen" + std::string(size.label)).c_str(),
                                 [=](benchmark::State& state) {
                                   sqlite3FirstScreen(state, device(name, kFolders, perFolder));
                                 })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
  }
  benchmark::RegisterBenchmark("Floor", floorProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
  for (int stored : {0, 100000}) {
    benchmark::RegisterBenchmark(stored ? "FirstScreenMeasurement100k" : "FirstScreenMeasurement0",
                                 [stored](benchmark::State& state) {
                                   const Device& d = device("spread1k", kFolders, 1000 / kFolders);
                                   const MeasurementFiles& files = measurementFiles(d);
                                   firstScreen(state, d, [&] { files.use(stored ? files.full : files.empty); });
                                 })
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::runs(15));
  }
  for (const Size& size : kOneFolderSizes) {
    const std::string name = std::string("onefolder") + size.label;
    benchmark::RegisterBenchmark(("LaunchOneFolder" + std::string(size.label)).c_str(), [=](benchmark::State& state) {
      launch(state, device(name, 1, size.notes));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerBenchmarks();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto seconds = [&](const std::string& name) {
    auto it = reporter.seconds.find(name);
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  for (const Size& size : kSizes) {
    std::string label = std::string("launch ") + size.label;
    bench::printRatio(reporter, label.c_str(), ("Launch" + std::string(size.label)).c_str(),
                      ("Sqlite3FirstScreen" + std::string(size.label)).c_str(), "sqlite3");
  }
  for (const Size& size : kSizes) {
    bench::printRatio(reporter, ("launch " + std::string(size.label)).c_str(), ("Launch" + std::string(size.label)).c_str(),
                      "Floor", "floor");
    bench::printRatio(reporter, ("first screen " + std::string(size.label)).c_str(),
                      ("FirstScreen" + std::string(size.label)).c_str(), "Floor", "floor");
  }
  bench::printRatio(reporter, "first screen, 100k measurement events", "FirstScreenMeasurement100k",
                    "FirstScreenMeasurement0", "none");
  if (seconds("Launch10k") > 0 && seconds("Launch100k") > 0)
    std::printf("\nlaunch 100k / launch 10k: %.2f\n", seconds("Launch100k") / seconds("Launch10k"));
  if (seconds("LaunchOneFolder10k") > 0 && seconds("LaunchOneFolder100k") > 0) {
    std::printf("one folder: 100k / 10k: %.2f; peak memory %.1f MiB at 10k, %.1f MiB at 100k\n",
                seconds("LaunchOneFolder100k") / seconds("LaunchOneFolder10k"), reporter.counters["LaunchOneFolder10k"]["peak_MiB"],
                reporter.counters["LaunchOneFolder100k"]["peak_MiB"]);
  }
  bench::removeScratchDirectory(scratchDirectory());
  return 0;
}
