// Files an earlier launch left, grown past what the app ever writes there
// (another program's doing, or a damaged disk): the next launch reaches its
// first screen holding no more memory than a launch does, the file is
// removed and the log says so, and the launch after it finds it gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Apps/quillbox/tests/PeakMemory.h"
#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;
using testing::shellQuoted;

// The first file under the device whose path ends with `tail`.
fs::path fileEndingWith(const DeviceDirectory& device, const std::string& tail) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(device.path(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) return it->path();
  }
  return {};
}

// `count` copies of `piece` between `before` and `after`.
void writeRepeated(const fs::path& path, const std::string& before, const std::string& piece, size_t count,
                   const std::string& after) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << before;
  std::string block;
  for (size_t i = 0; i < 4096; ++i) block += piece;
  for (size_t i = 0; i < count / 4096; ++i) out << block;
  for (size_t i = 0; i < count % 4096; ++i) out << piece;
  out << after;
}

// The most memory a launch of this program holds, with room to spare; each
// file below held several times more while it was read whole and parsed.
constexpr long kLaunchPeakKiB = 300 * 1024;

struct Case {
  const char* name;
  // Where it lies (found after a first launch), or made by `plant`.
  std::function<fs::path(const DeviceDirectory&)> locate;
  std::function<void(const fs::path&)> plant;
  const char* logged;  // the log's line that it was removed
};

const Case kCases[] = {
    {"cached crash-reporter settings: an object of 2 MB",
     [](const DeviceDirectory& d) {
       fs::path reports = fileEndingWith(d, "/v5/reports");
       fs::create_directories(reports.parent_path() / "settings");
       return reports.parent_path() / "settings" / "settings.json";
     },
     [](const fs::path& p) { writeRepeated(p, "{\"padding\":\"", "x", 2 << 20, "\"}"); },
     "Could not load settings file data with error: The file \xe2\x80\x9csettings.json\xe2\x80\x9d couldn\xe2\x80\x99t be "
     "opened because it is larger than 1 MB"},
    {"cached crash-reporter settings: a flat array of 20 MB",
     [](const DeviceDirectory& d) {
       fs::path reports = fileEndingWith(d, "/v5/reports");
       fs::create_directories(reports.parent_path() / "settings");
       return reports.parent_path() / "settings" / "settings.json";
     },
     [](const fs::path& p) { writeRepeated(p, "[", "{},", (20 << 20) / 3, "{}]"); },
     "Could not load settings file data with error: The file \xe2\x80\x9csettings.json\xe2\x80\x9d couldn\xe2\x80\x99t be "
     "opened because it is larger than 1 MB"},
    {"a report's metadata record of 20 MB",
     [](const DeviceDirectory& d) {
       fs::path reports = fileEndingWith(d, "/v5/reports");
       fs::path report = reports / "active" / "0123456789abcdef0123456789abcdef";
       fs::create_directories(report);
       return report / "metadata.dvrecord";
     },
     [](const fs::path& p) {
       writeRepeated(p, "{\"identity\":{\"session_id\":\"0123456789abcdef0123456789abcdef\"}}\n",
                     "{\"host\":{\"model\":\"x\"}}\n", (20 << 20) / 24, "");
     },
     "Removed a record file larger than any the crash reporter writes: The file \xe2\x80\x9cmetadata.dvrecord\xe2\x80\x9d"},
    {"the heartbeat storage of 20 MB",
     [](const DeviceDirectory& d) { return fileEndingWith(d, "/zorori-heartbeat-storage"); },
     nullptr, "[I-COR000015] Removed the heartbeat storage file: The file"},
};

TEST(HostEarlierLaunchFilesTest, AFileLargerThanItsKindIsRemovedAndTheLaunchGoesOn) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceDirectory device;
    ASSERT_TRUE(runProgram(device.path(), "expect Notes\nquit\n").exitedCleanly());
    fs::path file = c.locate(device);
    ASSERT_FALSE(file.empty());
    if (c.plant) {
      c.plant(file);
    } else {  // every heartbeat file of the folder
      fs::path folder = file;
      for (const auto& entry : fs::directory_iterator(folder)) {
        file = entry.path();
        writeRepeated(file, "{\"capacity\":30,\"lastAddedHeartbeatDates\":[", "1,657417600,", (20 << 20) / 12, "1]}");
      }
    }
    const std::string script = device.path() + ".qbs";
    std::ofstream(script) << "expect Notes\nquit\n";
    const std::string errors = device.path() + ".errors";
    auto launch = testing::runMeasured(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox --device " +
                                           shellQuoted(device.path()) + " --log --script " + shellQuoted(script) +
                                           " -ZOVLoggerForceSTDERR >/dev/null 2>" + shellQuoted(errors),
                                       device.path() + ".measure");
    const std::string said = testing::readWholeFile(errors);
    EXPECT_EQ(launch.status, 0) << said;
    EXPECT_LT(launch.peakKiB, kLaunchPeakKiB);
    EXPECT_NE(said.find(c.logged), std::string::npos) << said.substr(0, 4000);
    // Gone, or written afresh within its bound: the next launch reads nothing large.
    std::error_code ec;
    EXPECT_LT(fs::exists(file, ec) ? fs::file_size(file, ec) : 0, uintmax_t(1) << 20);
    auto next = runProgram(device.path(), "expect Notes\nquit\n", {"--log"});
    EXPECT_TRUE(next.exitedCleanly()) << next.errors;
    EXPECT_EQ(next.errors.find("larger than"), std::string::npos) << next.errors;
    std::remove(script.c_str());
    std::remove(errors.c_str());
  }
}

}  // namespace
}  // namespace quillbox
