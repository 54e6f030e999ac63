// The program's settings files across real launches: a launch writes each
// file once for its start and once for its end, and what the app sets on
// its way out (the selected folder, kept as it goes to the background)
// reaches the next launch however the program was asked to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;
using testing::TypedProgram;

const std::string kNotesList = "[< Folders] \"Notes\"";
const std::string kFolderList = "[Settings] \"Folders\"";

// How many times each file of a directory was put in place by a rename (a
// settings file's whole replacement).
class RenamesInto {
 public:
  explicit RenamesInto(const std::string& directory) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The temporary's move away comes between two moves into place: the
    // kernel would fold two alike events in a row into one.
    if (fd_ >= 0) ::inotify_add_watch(fd_, directory.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~RenamesInto() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  std::map<std::string, int> counts() {
    std::map<std::string, int> counts;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0 && (event->mask & IN_MOVED_TO)) ++counts[event->name];
        p += sizeof(inotify_event) + event->len;
      }
    }
    return counts;
  }

 private:
  int fd_ = -1;
};

TEST(HostSettingsWritesTest, ALaunchWritesEachSettingsFileOnceAtItsStartAndOnceAtItsEnd) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "screen\n").exitedCleanly());  // the app's first launch
  RenamesInto renames(device.path("App/Library/Preferences"));
  ASSERT_TRUE(renames.watching());
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    ASSERT_TRUE(runProgram(device.path(), "screen\n").exitedCleanly());
    auto counts = renames.counts();
    // The telemetry suites were each written several times a launch.
    EXPECT_FALSE(counts.empty());
    for (const auto& [file, count] : counts) EXPECT_LE(count, 2) << file;
  }
}

// The selected folder is kept as the app goes to the background on its way
// out; each launch opens what the one before left selected.
TEST(HostSettingsWritesTest, WhatTheAppSetsOnItsWayOutReachesTheNextLaunchHoweverItEnds) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "screen\n").exitedCleanly());
  struct Case {
    const char* what;
    int signal;  // 0: the end of its input
  };
  const Case cases[] = {{"end of input", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Ctrl+C", SIGINT}};
  // A new device opens its one folder's notes.
  bool notesOpen = runProgram(device.path(), "screen\n").output.find(kNotesList) != std::string::npos;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedProgram run(device.path());
    ASSERT_TRUE(run.step(notesOpen ? "back" : "tap Notes"));
    ASSERT_NE(run.lastAnswer().find(notesOpen ? kFolderList : kNotesList), std::string::npos) << run.lastAnswer();
    notesOpen = !notesOpen;
    if (c.signal) ::kill(run.pid(), c.signal);
    else run.closeInput();
    auto ended = run.wait();
    EXPECT_TRUE(ended.exitedCleanly()) << ended.errors;
    auto next = runProgram(device.path(), "screen\n");
    ASSERT_TRUE(next.exitedCleanly()) << next.errors;
    // The first screen shown is the first line after the banner.
    const std::string first = next.output.substr(0, next.output.find("Table"));
    EXPECT_NE(first.find(notesOpen ? kNotesList : kFolderList), std::string::npos) << next.output;
  }
}

}  // namespace
}  // namespace quillbox
