// A notes file damaged by other bytes between two launches: the next launch
// says what happened and what to do, keeps the file as it was under the
// name it gives, and opens a new store; from the alert the person reaches
// the backups and restores one, or restores a backup handed over as from
// mail, and a third launch finds the notes restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;

std::string noise(size_t size) {
  std::mt19937 random(11);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

::testing::AssertionResult ranCleanly(const testing::ProgramRun& run, const std::string& what) {
  if (run.exitedCleanly()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": exit " << run.exitCode << ", signal " << run.signal << "\n"
                                       << run.output << run.errors;
}

TEST(HostDamagedStoreTest, FromTheAlertABackupIsRestoredIntoANewStoreAndTheDamagedFileIsKept) {
  const struct {
    const char* what;
    bool replace;  // the whole file, else its first bytes
    size_t size;
  } damages[] = {{"4 KB over its start", false, 4096}, {"replaced by 20 MB", true, 20u << 20}};
  const struct {
    const char* way;
    bool fromAlert;  // else the backup is opened as from mail
  } ways[] = {{"the alert's Backups", true}, {"a backup opened as from mail", false}};
  for (const auto& d : damages) {
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(w.way) + ", " + d.what);
      DeviceDirectory device;
      ASSERT_TRUE(ranCleanly(runProgram(device.path(), "tap +\ntype Kept note\nback\nback\ntap Settings\n"
                                                       "tap Last Backup\ntap Backup now\nwait 10m\nquit\n"),
                             "writing and backing up"));
      std::vector<fs::path> backups;
      for (const auto& entry : fs::directory_iterator(device.path("App/Documents/backups.Notes")))
        backups.push_back(entry.path());
      ASSERT_EQ(backups.size(), 1u);
      const std::string copy = device.path() + "-mailed.quillbox";
      fs::copy_file(backups[0], copy);

      const std::string store = device.path("App/Documents/Notes.sqlite");
      if (d.replace) {
        std::ofstream(store, std::ios::binary | std::ios::trunc) << noise(d.size);
      } else {
        std::fstream(store, std::ios::binary | std::ios::in | std::ios::out) << noise(d.size);
      }
      const std::string damaged = testing::readWholeFile(store);

      const std::string restore =
          w.fromAlert ? "tap Backups\nexpect \"Backups\"\ntap Full Backup\n" : "tap OK\nopen " + copy + "\nwait\n";
      auto run = runProgram(device.path(),
                            "expect \"Your notes could not be opened\"\nexpect \"Notes (damaged \"\n"
                            "expect \"To get your notes back, restore a backup: tap Backups.\"\n" +
                                restore +
                                "tap Preview\ntap Restore\nwait 10m\nexpect \"Successfully restored 2 notes\"\n"
                                "tap OK\nquit\n");
      ASSERT_TRUE(ranCleanly(run, "restoring"));

      // The damaged file, as it was, under the name the alert gave.
      std::vector<std::string> kept;
      for (const auto& entry : fs::directory_iterator(device.path("App/Documents")))
        if (entry.path().filename().string().starts_with("Notes (damaged ")) kept.push_back(entry.path().string());
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_NE(run.output.find("\u201c" + fs::path(kept[0]).filename().string() + "\u201d"), std::string::npos);
      EXPECT_EQ(testing::readWholeFile(kept[0]), damaged);

      // A third launch: the restored notes, and no alert.
      ASSERT_TRUE(ranCleanly(runProgram(device.path(), "expect-not could not be opened\nquit\n"), "relaunching"));
      auto texts = testing::storedNoteTexts(device.path());
      EXPECT_NE(std::find(texts.begin(), texts.end(), "Kept note"), texts.end());
      fs::remove(copy);
    }
  }
}

}  // namespace
}  // namespace quillbox
