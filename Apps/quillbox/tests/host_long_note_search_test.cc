// Letters typed into Search with one long note of French and Japanese on
// the device: each finds the note and shows its title, and no letter reads
// the note's text but to match it. What the program holds at its peak
// grows by about the text's size over a device whose note is short (the
// store's reading of the text for the match), not by that size again for
// the result's row, whose title alone is shown.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "Apps/quillbox/tests/BoundedProgram.h"
#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;

constexpr size_t kLongTextBytes = size_t{48} << 20;

// Gives the device's first note the plain text `text` in its store, as a
// second writer of the file while the program is not running.
bool setFirstNoteText(const std::string& device, const std::string& text) {
  sqlite3* db = nullptr;
  const std::string store = device + "/App/Documents/Notes.sqlite";
  bool set = sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  set = set && sqlite3_prepare_v2(db, "UPDATE Note SET string = ?", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return set;
}

// A device launched once, whose one note then gets the text `text`.
bool makeDevice(const DeviceDirectory& device, const std::string& text) {
  return testing::runProgram(device.path(), "quit\n").exitedCleanly() && setFirstNoteText(device.path(), text);
}

// The most the program held, in KiB, typing "Lighth" into Search a letter
// at a time on `device`.
long searchingPeak(const DeviceDirectory& device) {
  std::string script = "back\ntap Search\n";
  for (char letter : std::string("Lighth")) script += std::string("type ") + letter + "\n";
  script += "expect 1. \"This is your first note. \"\n";
  auto run = testing::runBoundedProgram(device.path(), script);
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  return run.peakKiB;
}

TEST(HostLongNoteSearchTest, TypingIntoSearchReadsALongNoteOnlyToMatchIt) {
  DeviceDirectory shortNote, longNote;
  ASSERT_TRUE(makeDevice(shortNote, "Le phare \u706f\u53f0 Lighthouse"));
  {
    // Held no longer than written: the program's peak counts what its
    // starter held when it forked.
    const std::string paragraph =
        "Le gardien a march\u00e9 le long de la falaise \u00e0 l'aube. "
        "\u706f\u53f0\u5b88\u306f\u591c\u660e\u3051\u306b\u5d16\u6cbf\u3044\u3092\u6b69\u3044\u305f\u3002\n";
    std::string text;
    while (text.size() < kLongTextBytes) text += paragraph;
    ASSERT_TRUE(makeDevice(longNote, text + "The LIGHTHOUSE."));
  }
  const long shortPeak = searchingPeak(shortNote);
  const long longPeak = searchingPeak(longNote);
  const long textKiB = static_cast<long>(kLongTextBytes >> 10);
  EXPECT_LT(longPeak - shortPeak, textKiB * 3 / 2)
      << "KiB held at the peak over a short note's, for " << textKiB << " KiB of text";
}

}  // namespace
}  // namespace quillbox
