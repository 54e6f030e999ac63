// A property list of 266 KB that would take 6.6 GB once read (one string
// of 64 KiB referred to 100,000 times), reaching the program every way a
// list comes from outside: the remote configuration's answer, a backup's
// folder list opened as from mail, and the settings file of the device.
// Each is refused as damaged while the program goes on, within 100 MiB;
// a note whose archive is one is in host_unreadable_notes_test.cc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Apps/quillbox/tests/BoundedProgram.h"
#include "Apps/quillbox/tests/ExpandingLists.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runBoundedProgram;

void writeBytes(const std::string& path, const ns::Data& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A backup whose one folder's list is `folderList`, with a note of its own.
bool writeBackup(const std::string& path, const ns::Data& folderList) {
  const std::string files = path + ".files";
  writeBytes(files + "/G1.plist", folderList);
  fs::create_directories(files + "/G1/0000.rtfd");
  std::ofstream(files + "/G1/0000.rtfd/TXT.rtf") << "{\\rtf1\\ansi {\\fonttbl\\f0 Helvetica;}\\f0 A note}";
  bool made = std::system(("cd " + testing::shellQuoted(files) + " && zip -qr " + testing::shellQuoted(path) + " .")
                              .c_str()) == 0;
  fs::remove_all(files);
  return made;
}

TEST(HostExpandingListsTest, AListThatWouldTakeGigabytesIsRefusedAsDamagedAndTheProgramGoesOn) {
  const ns::Data list = testing::expandingPropertyList();
  ASSERT_LT(list.size(), 270u << 10);
  net::testing::LoopbackHTTPServer server;
  server.setFallback([&](const net::testing::RecordedRequest&) {
    return net::testing::Answer{.body = std::string(list.begin(), list.end())};
  });
  struct Case {
    const char* name;
    std::function<void(const DeviceDirectory&)> prepare;
    std::function<std::string(const DeviceDirectory&)> script;
    std::function<void(const DeviceDirectory&)> check;
  };
  const std::string settings = "App/Library/Preferences/group.tavrix.Pennalo.plist";
  const Case cases[] = {
      {"the remote configuration's answer",
       [&](const DeviceDirectory& device) {
         fs::create_directories(device.path("Network"));
         std::ofstream(device.path("Network/hosts")) << "config.tavrix.example " << server.port() << "\n";
       },
       // The fetch at launch is background work.
       [](const DeviceDirectory&) { return "wait\nexpect This is your first note.\n"; },
       [&](const DeviceDirectory& device) {
         EXPECT_GE(server.requestCount(), 1u) << "the launch asked for the configuration";
         EXPECT_FALSE(fs::exists(device.path("App/Documents/Prefs.plist"))) << "the defaults are kept";
       }},
      {"a backup's folder list, opened as from mail",
       [&](const DeviceDirectory& device) { ASSERT_TRUE(writeBackup(device.path("mailed.quillbox"), list)); },
       [](const DeviceDirectory& device) {
         // The list is read as damaged: the folder's title is lost, its note is not.
         return "open " + device.path("mailed.quillbox") +
                "\nwait\nexpect \"1 notes in 1 folders\"\ntap Done\nexpect This is your first note.\n";
       },
       [](const DeviceDirectory&) {}},
      {"the settings file",
       [&](const DeviceDirectory& device) { writeBytes(device.path(settings), list); },
       // Read as a damaged file is: the registered values, and the next
       // change writes the file anew.
       [](const DeviceDirectory&) { return "get NTSettingsAutoBackup\nexpect (not set)\nset NTSettingsAutoBackup YES\n"; },
       [&](const DeviceDirectory& device) {
         auto written = ns::readDictionaryFile(device.path(settings));
         ASSERT_TRUE(written);
         const ns::Value* autoBackup = written->find("NTSettingsAutoBackup");
         EXPECT_TRUE(autoBackup && autoBackup->boolValue());
       }},
  };
  long plainPeakKiB = 0;
  {
    DeviceDirectory plain;
    ASSERT_TRUE(testing::runProgram(plain.path(), "quit\n").exitedCleanly());
    auto launched = runBoundedProgram(plain.path(), "quit\n");
    ASSERT_TRUE(launched.exitedCleanly()) << launched.output << launched.errors;
    plainPeakKiB = launched.peakKiB;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDirectory device;
    // A first launch lays down the device; the list comes after it.
    ASSERT_TRUE(testing::runProgram(device.path(), "quit\n").exitedCleanly());
    c.prepare(device);
    auto launched = runBoundedProgram(device.path(), c.script(device) + "quit\n");
    EXPECT_TRUE(launched.exitedCleanly()) << "exit " << launched.exitCode << ", signal " << launched.signal << "\n"
                                          << launched.output << launched.errors;
    // Within 64 MB of what a plain launch of this very build holds (an
    // unoptimised one holds more), far from the list's gigabytes.
    EXPECT_LT(launched.peakKiB, plainPeakKiB + 64 * 1024) << "a plain launch: " << plainPeakKiB << " KiB";
    c.check(device);
  }
}

}  // namespace
}  // namespace quillbox
