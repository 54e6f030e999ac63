// How a share ends by a script's commands: `cancel` and the bar's Cancel
// end it saying once that nothing was handed over; a tap on anything else
// is a tap, not a Cancel; and while an alert stands in front, the bar's
// Cancel behind it takes no tap until the alert is answered.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/jotshare/tests/HandedOver.h"
#include "Apps/quillbox/tests/ProgramRun.h"

namespace jotshare {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::DeviceDirectory;
using testing::count;
using testing::handedOver;
using quillbox::testing::readWholeFile;
using quillbox::testing::shellQuoted;

struct Shared {
  int status = -1;
  std::string said;
};

// "Water the plants" shared on `device` by Jotshare obeying `script`.
Shared shareWithScript(const DeviceDirectory& device, const std::string& script) {
  const std::string scriptPath = device.path() + ".jss", output = device.path() + ".output";
  std::ofstream(scriptPath) << script;
  const std::string command = "printf %s 'Water the plants' | " +
                              shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                              shellQuoted(device.path("device")) + " --script " + shellQuoted(scriptPath) + " >" +
                              shellQuoted(output) + " 2>&1";
  const int status = std::system(command.c_str());
  Shared shared{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWholeFile(output)};
  std::remove(scriptPath.c_str());
  std::remove(output.c_str());
  return shared;
}

TEST(ShareEndingsTest, HoweverAShareEndsWithoutHandingOverThatIsSaidOnce) {
  struct Case {
    const char* script;
    const char* said;  // besides that nothing was handed over
  } cases[] = {
      {"cancel\n", "Cancelled: nothing was handed over."},
      {"tap Cancel\n", "Cancelled: nothing was handed over."},
      {"expect Water the plants\n", ""},  // the script ends first
      {"tap Nowhere\n", "nothing on screen shows \"Nowhere\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    DeviceDirectory device;
    const Shared shared = shareWithScript(device, c.script);
    EXPECT_EQ(shared.status, 1) << shared.said;
    EXPECT_NE(shared.said.find(c.said), std::string::npos) << shared.said;
    EXPECT_EQ(count(shared.said, "othing was handed over"), 1u) << shared.said;
    EXPECT_TRUE(handedOver(device.path("device")).empty());
  }
}

// Tapping the text puts the caret in it, as a person's tap does: the
// share goes on, and what is typed then is handed over with it.
TEST(ShareEndingsTest, ATapOnTheTextIsNoCancel) {
  DeviceDirectory device;
  const Shared shared = shareWithScript(device, "tap Water the plants\ntype , today\ndone\n");
  EXPECT_EQ(shared.status, 0) << shared.said;
  EXPECT_NE(shared.said.find("Handed over to Quillbox."), std::string::npos) << shared.said;
  EXPECT_EQ(shared.said.find("Cancelled"), std::string::npos) << shared.said;
  const auto texts = handedOver(device.path("device"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Water the plants, today"), std::string::npos) << texts[0];
}

// The hand-over folder is a file, so Done cannot save and an alert says
// why. While it stands, a tap on Cancel finds no Cancel (the bar is behind
// the alert) and the share goes on; once the alert is answered, the bar's
// Cancel ends it.
TEST(ShareEndingsTest, WhileAnAlertStandsTheBarsCancelTakesNoTap) {
  struct Case {
    const char* script;
    const char* said;
    const char* notSaid;
  } cases[] = {
      {"done\ntap Cancel\n", ":2: nothing on screen shows \"Cancel\"; on screen: OK", "Cancelled"},
      {"done\ntap OK\ntap Cancel\n", "Cancelled: nothing was handed over.", "nothing on screen shows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    DeviceDirectory device;
    ASSERT_EQ(shareWithScript(device, "cancel\n").status, 1);  // makes the device
    const std::string group = device.path("device/Groups/group.tavrix.Pennalo");
    fs::create_directories(group);
    std::ofstream(group + "/NotesToImport") << "not a folder";
    const Shared shared = shareWithScript(device, c.script);
    EXPECT_EQ(shared.status, 1) << shared.said;
    EXPECT_NE(shared.said.find("The note could not be saved"), std::string::npos) << shared.said;
    EXPECT_NE(shared.said.find(c.said), std::string::npos) << shared.said;
    EXPECT_EQ(shared.said.find(c.notSaid), std::string::npos) << shared.said;
    EXPECT_EQ(count(shared.said, "othing was handed over"), 1u) << shared.said;
    EXPECT_EQ(readWholeFile(group + "/NotesToImport"), "not a folder");
  }
}

}  // namespace
}  // namespace jotshare
