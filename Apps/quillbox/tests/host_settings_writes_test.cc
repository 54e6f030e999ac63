// The program's settings files across real launches: a launch writes each
// file once for its start and once for its end, and what the app sets on
// its way out (the selected folder, kept as it goes to the background)
// reaches the next launch however the program was asked to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Platform/Foundation/testing/RenamesInto.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;
using testing::TypedProgram;

const std::string kNotesList = "[< Folders] \"Notes\"";
const std::string kFolderList = "[Settings] \"Folders\"";

using RenamesInto = ns::testing::RenamesInto;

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
