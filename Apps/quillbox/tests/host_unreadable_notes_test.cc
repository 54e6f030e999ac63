// A note whose stored rich text cannot be read, written into a real store
// with SQLite as a damaged disk or another program would leave it: opening
// and leaving it, a relaunch, a backup and a restore of that backup on
// another device keep its text each time, and its stored bytes stay as
// they were until the person changes the note.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/BoundedProgram.h"
#include "Apps/quillbox/tests/ExpandingLists.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runBoundedProgram;
using testing::runProgram;

ns::Value uid(int n) { return ns::Value(ns::Dictionary{{ns::kPropertyListUIDKey, ns::Value(n)}}); }

ns::Value cls(const char* name) {
  return ns::Value(ns::Dictionary{{"$classes", ns::Value(ns::Array{ns::Value(name), ns::Value("NSObject")})},
                                  {"$classname", ns::Value(name)}});
}

ns::Data keyedArchive(ns::Array objects, ns::Value root = uid(1)) {
  ns::Value archive(ns::Dictionary{{"$version", ns::Value(100000)},
                                   {"$archiver", ns::Value("NSKeyedArchiver")},
                                   {"$top", ns::Value(ns::Dictionary{{"root", std::move(root)}})},
                                   {"$objects", ns::Value(std::move(objects))}});
  return *ns::dataFromPropertyList(archive, ns::PropertyListFormat::Binary, nullptr, {.uidDictionaries = true});
}

// A note's text whose list of run lengths holds itself.
ns::Data archiveWithACycle() {
  return keyedArchive({ns::Value("$null"),
                       ns::Value(ns::Dictionary{{"$class", uid(2)},
                                                {"NSString", uid(3)},
                                                {"NSRunLengths", uid(4)},
                                                {"NSRunAttributes", uid(4)}}),
                       cls("NSAttributedString"), ns::Value("text"),
                       ns::Value(ns::Dictionary{{"NS.objects", ns::Value(ns::Array{uid(4)})}, {"$class", uid(5)}}),
                       cls("NSArray")});
}

// How a note's stored archive is damaged; nullopt stores NULL. `own` is
// the archive the program wrote for the note.
struct Damage {
  const char* title;
  std::function<std::optional<ns::Data>(const ns::Data& own)> make;
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = {
      {"Torn", [](const ns::Data& own) { return ns::Data(own.begin(), own.begin() + own.size() / 2); }},
      {"Lying offsets",
       [](const ns::Data& own) {
         ns::Data bytes = own;
         bytes[bytes.size() - 1] ^= 0x40;  // where the offsets start
         return bytes;
       }},
      {"Cycle", [](const ns::Data&) { return archiveWithACycle(); }},
      {"Past the objects",
       [](const ns::Data&) { return keyedArchive({ns::Value("$null"), ns::Value("x")}, uid(99)); }},
      {"Unknown class",
       [](const ns::Data&) {
         return keyedArchive({ns::Value("$null"), ns::Value(ns::Dictionary{{"$class", uid(2)}}), cls("QBNoteOfTheFuture")});
       }},
      {"Empty", [](const ns::Data&) { return ns::Data(); }},
      {"Null", [](const ns::Data&) { return std::optional<ns::Data>(); }},
      {"Expanding list", [](const ns::Data&) { return testing::expandingPropertyList(); }},
      {"Expanding archive", [](const ns::Data&) { return testing::expandingKeyedArchive(); }},
      {"Changed", [](const ns::Data& own) { return ns::Data(own.begin(), own.begin() + own.size() / 2); }},
  };
  return all;
}

std::string textOf(const Damage& damage) { return std::string(damage.title) + "\nkept text"; }

class Store {
 public:
  explicit Store(const std::string& device) {
    sqlite3_open((device + "/App/Documents/Notes.sqlite").c_str(), &db_);
  }
  ~Store() { sqlite3_close(db_); }

  // The stored archive of the note of `title` (NULL as nullopt).
  std::optional<ns::Data> archive(const std::string& title) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<ns::Data> bytes;
    sqlite3_prepare_v2(db_, "SELECT attributedString FROM Note WHERE title = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, (title + "\n").c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
      bytes = ns::Data(p, p + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return bytes;
  }
  bool setArchive(const std::string& title, const std::optional<ns::Data>& bytes) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "UPDATE Note SET attributedString = ? WHERE title = ?", -1, &stmt, nullptr);
    if (bytes && bytes->empty()) {
      sqlite3_bind_zeroblob(stmt, 1, 0);  // a blob of no bytes, not NULL
    } else if (bytes) {
      sqlite3_bind_blob(stmt, 1, bytes->data(), int(bytes->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt, 1);
    }
    sqlite3_bind_text(stmt, 2, (title + "\n").c_str(), -1, SQLITE_TRANSIENT);
    bool done = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_finalize(stmt);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
};

::testing::AssertionResult ranCleanly(const testing::ProgramRun& run, const char* what) {
  if (run.exitedCleanly()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": exit " << run.exitCode << ", signal " << run.signal << "\n"
                                       << run.output << run.errors;
}

TEST(HostUnreadableNotesTest, ANoteWhoseTextCannotBeReadKeepsItThroughOpeningLeavingBackupAndRestore) {
  DeviceDirectory device;
  std::string typing;
  for (const auto& damage : damages()) typing += "tap +\ntype " + std::string(damage.title) + "\\nkept text\nback\n";
  ASSERT_TRUE(ranCleanly(runProgram(device.path(), typing + "quit\n"), "typing"));

  std::map<std::string, std::optional<ns::Data>> damaged;
  {
    Store store(device.path());
    for (const auto& damage : damages()) {
      auto own = store.archive(damage.title);
      ASSERT_TRUE(own) << damage.title;
      damaged[damage.title] = damage.make(*own);
      ASSERT_TRUE(store.setArchive(damage.title, damaged[damage.title])) << damage.title;
    }
  }

  // Each opens as its plain text with the word that its formatting could
  // not be read, and is left as it is; one is changed by the person.
  std::string opening;
  for (const auto& damage : damages()) {
    const std::string title = damage.title;
    opening += "tap " + title + "\nexpect \"The formatting of this note could not be read\"\ntap OK\nexpect-order \"" +
               title + "\" \"kept text\"\n";
    if (title == "Changed") opening += "tap kept text\ntype  and changed\n";
    opening += "back\n";
  }
  auto opened = runBoundedProgram(device.path(), opening + "quit\n");
  ASSERT_TRUE(ranCleanly(opened, "opening"));
  // The lists that would take gigabytes were refused before they were built.
  EXPECT_LT(opened.peakKiB, 100 * 1024);

  auto texts = testing::storedNoteTexts(device.path());
  for (const auto& damage : damages()) {
    std::string text = textOf(damage) + (std::string(damage.title) == "Changed" ? " and changed" : "");
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << damage.title;
  }

  // A relaunch lists them all, opens the changed one as the rich text it now
  // is, finds one by searching and opens it as before, and backs them up,
  // saying which went in without their formatting.
  std::string backingUp = "expect Changed\ntap Changed\nexpect-not could not be read\nexpect and changed\n"
                          "back\nback\ntap Search\ntype kept\ntap Torn\n"
                          "expect \"The formatting of this note could not be read\"\ntap OK\nexpect kept text\nback\nback\n"
                          "tap Settings\ntap Last Backup\ntap Backup now\nwait 10m\n"
                          "expect \"Some notes were backed up without their formatting\"\n";
  for (const auto& damage : damages())
    if (std::string(damage.title) != "Changed") backingUp += "expect \u201c" + std::string(damage.title) + "\u201d\n";
  backingUp += "expect-not \u201c" "Changed\u201d\ntap OK\nquit\n";
  ASSERT_TRUE(ranCleanly(runBoundedProgram(device.path(), backingUp), "backing up"));
  {
    Store store(device.path());
    for (const auto& damage : damages()) {
      if (std::string(damage.title) == "Changed") continue;
      EXPECT_EQ(store.archive(damage.title), damaged[damage.title]) << damage.title << ": its bytes as they were";
    }
  }

  // The backup, opened on another device as from mail, restores every note
  // with its text.
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(device.path("App/Documents/backups.Notes")))
    backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  DeviceDirectory other;
  const std::string copy = other.path() + ".quillbox";
  fs::copy_file(backups[0], copy);
  const std::string restoring = "open " + copy + "\nwait\ntap Preview\ntap Restore\nwait 10m\nexpect \"Successfully restored " +
                                std::to_string(damages().size() + 1) + " notes\"\ntap OK\nquit\n";
  ASSERT_TRUE(ranCleanly(runProgram(other.path(), restoring), "restoring"));
  fs::remove(copy);
  auto restored = testing::storedNoteTexts(other.path());
  for (const auto& damage : damages()) {
    std::string text = textOf(damage) + (std::string(damage.title) == "Changed" ? " and changed" : "");
    EXPECT_NE(std::find(restored.begin(), restored.end(), text), restored.end()) << damage.title;
  }
}

// A notes file replaced by other bytes: a script's output shows the launch's
// alert with the first screen, before its first line (which may put the
// alert away) runs, and the file is kept as it was under the name it gives.
TEST(HostUnreadableNotesTest, AStoreThatCannotBeOpenedIsToldWithTheFirstScreenOfAScript) {
  std::string pattern(32 * 1024, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 131 + 7) % 251);
  const std::pair<const char*, std::string> files[] = {{"other bytes", pattern}, {"zeros", std::string(32 * 1024, '\0')}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    DeviceDirectory device;
    ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
    const std::string store = device.path("App/Documents/Notes.sqlite");
    for (const char* companion : {"-wal", "-shm", "-journal"}) fs::remove(store + companion);
    std::ofstream(store, std::ios::binary | std::ios::trunc) << bytes;
    auto run = runProgram(device.path(), "back\n");
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    const std::string firstScreen = run.output.substr(0, run.output.find("> back"));
    EXPECT_NE(firstScreen.find("\"Your notes could not be opened\""), std::string::npos) << run.output;
    EXPECT_NE(firstScreen.find("file is not a database"), std::string::npos) << run.output;
    size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(device.path("App/Documents"))) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("Notes (damaged ")) continue;
      ++kept;
      EXPECT_NE(firstScreen.find(name), std::string::npos) << run.output;
      EXPECT_EQ(testing::readWholeFile(entry.path().string()), bytes) << "the file is kept as it was";
    }
    EXPECT_EQ(kept, 1u);
  }
}

}  // namespace
}  // namespace quillbox
