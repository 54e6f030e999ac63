#include <gtest/gtest.h>

#include <string>

#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/backup_test_support.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace notes::testing {
namespace {

// The child's "key value" line.
std::string valueOf(const std::string& output, const std::string& key) {
  const size_t at = output.find(key + " ");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  return output.substr(start, output.find('\n', start) - start);
}

struct Backup {
  long peakKiB = 0;
  std::string entries;  // as unzip lists them
};

// A device of `notes` notes, filled and backed up by children of its own.
Backup backUpDeviceOf(int notes) {
  ns::testing::TemporaryDevice device;
  const auto filled = runAppChild(NOTES_BACKUP_CHILD, {device.directory(), "fill", std::to_string(notes)});
  EXPECT_EQ(filled.status, 0) << filled.output;
  const auto backedUp = runAppChild(NOTES_BACKUP_CHILD, {device.directory(), "backup"});
  EXPECT_EQ(backedUp.status, 0) << backedUp.output;
  Backup backup;
  backup.peakKiB = std::atol(valueOf(backedUp.output, "peak").c_str());
  const std::string archive = shellQuoted(valueOf(backedUp.output, "archive"));
  backup.entries = runCommand("unzip -tq " + archive + " >/dev/null 2>&1 && unzip -Z1 " + archive + " | wc -l");
  return backup;
}

// What a backup holds does not grow with the notes: its process's peak
// for 40,000 notes (80,001 entries, more than the classic end record
// counts) stays within 8 MiB of its peak for 1,000, and both archives pass
// unzip. What does grow up to some 5,000 notes and then stays (SQLite's
// page cache, the workers' allocator arenas) comes to about 5 MiB; the
// archive's central directory kept in memory added 14 MiB more at 40,000
// notes, and twice that at 100,000.
TEST(BackupMemoryTest, PeakOfABackupOfManyNotesIsThatOfAFew) {
  const Backup few = backUpDeviceOf(1000);
  const Backup many = backUpDeviceOf(40000);
  EXPECT_EQ(few.entries, "2001\n");
  EXPECT_EQ(many.entries, "80001\n");
  ASSERT_GT(few.peakKiB, 0);
  EXPECT_LT(many.peakKiB - few.peakKiB, 8 * 1024) << "peak " << few.peakKiB << " KiB for 1,000 notes, "
                                                  << many.peakKiB << " KiB for 40,000";
}

}  // namespace
}  // namespace notes::testing
