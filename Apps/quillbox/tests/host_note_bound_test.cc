// Notes at the bound a note holds (32 MB, each change of formatting
// counted as 8 characters): handed over by Jotshare, backed up, and the
// backup opened and restored on another device, as plain text outside
// ASCII (RTF spells each such character in six bytes) and as text
// formatted a million times over. Text typed or pasted past the bound is
// refused with the reason Jotshare gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Notes/ActionHelper.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;
using testing::shellQuoted;
using testing::TypedProgram;

constexpr size_t kBound = ActionHelper::kMaxTextLength;

::testing::AssertionResult ranCleanly(const testing::ProgramRun& run, const char* what) {
  if (run.exitedCleanly()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": exit " << run.exitCode << ", signal " << run.signal << "\n"
                                       << run.output.substr(0, 4000) << run.errors;
}

// Hands `file` over with Jotshare on `device` (`--rtf` for a rich text).
bool handOver(const DeviceDirectory& device, const std::string& file, bool rich) {
  const std::string jotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";
  std::string command = shellQuoted(jotshare) + " --device " + shellQuoted(device.path()) + " --yes";
  command += rich ? " --rtf " + shellQuoted(file) : " < " + shellQuoted(file);
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string repeated(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

TEST(HostNoteBoundTest, NotesAtTheBoundBackUpAndRestoreOnAnotherDevice) {
  // One character typed over and over deflates to almost nothing: the
  // backup's few hundred KB stand for some 130 MB of RTF.
  const std::string plain = repeated("\xC3\xA9", kBound);  // 16 Mi characters, each "\\u233?" in RTF
  // A million runs of 24 characters, bold and not by turns: a weight of
  // 24 characters and 8 for its change each, 8 short of the bound.
  constexpr size_t kRuns = kBound / 32;
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 ";
  std::string formatted;
  for (size_t i = 0; i < kRuns; ++i) {
    rtf += i % 2 ? "\\b " : "\\b0 ";
    rtf += "abcdefghijklmnopqrstuvwx";
    formatted += "abcdefghijklmnopqrstuvwx";
  }
  rtf += "}";

  DeviceDirectory device;
  const std::string file = device.path() + ".handed-over";
  using HandedOver = std::pair<const std::string*, bool>;
  for (const auto& [contents, rich] : {HandedOver{&plain, false}, HandedOver{&rtf, true}}) {
    std::ofstream(file, std::ios::binary) << *contents;
    EXPECT_TRUE(handOver(device, file, rich));
  }
  fs::remove(file);
  ASSERT_TRUE(ranCleanly(runProgram(device.path(), "wait 10m\nexpect abcdefghijklmnopqrstuvwx\nback\ntap Settings\n"
                                                   "tap Last Backup\ntap Backup now\nwait 10m\nexpect \"Full Backup\"\n"
                                                   "quit\n"),
                         "importing and backing up"));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(device.path("App/Documents/backups.Notes")))
    backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);

  // Restored as on another device: a store without these notes (a second
  // store of them would take as much room again).
  const std::string backup = device.path() + ".quillbox";
  fs::rename(backups[0], backup);
  for (const char* part : {"", "-wal", "-shm"}) fs::remove(device.path("App/Documents/Notes.sqlite") + part);
  ASSERT_TRUE(ranCleanly(runProgram(device.path(), "open " + backup +
                                                       "\nwait 10m\nexpect \"3 notes in 1 folders\"\ntap Preview\n"
                                                       "tap Restore\nwait 10m\nexpect \"Successfully restored 3 notes\"\n"
                                                       "tap OK\nquit\n"),
                         "opening and restoring"));
  fs::remove(backup);
  const auto restored = testing::storedNoteTexts(device.path());
  for (const std::string* text : std::vector<const std::string*>{&plain, &formatted})
    EXPECT_NE(std::find(restored.begin(), restored.end(), *text), restored.end()) << text->substr(0, 40);
  // The formatted note's archive, at the bound, reads back in a later launch.
  ASSERT_TRUE(ranCleanly(runProgram(device.path(), "tap All Notes\ntap " + formatted.substr(0, 60) +
                                                       "\nexpect-not could not be read\nexpect abcdefghijklmnopqrstuvwx\n"
                                                       "quit\n"),
                         "opening the formatted note"));
}

TEST(HostNoteBoundTest, TextTypedOrPastedPastTheBoundIsRefusedWithJotsharesReason) {
  const std::string refused = "\"This text cannot be added to the note\"";
  DeviceDirectory device;
  // Typed: 34 MB in one line of a script.
  auto typed = runProgram(device.path(), "tap +\ntype note begun \ntype " + std::string(34u << 20, 'a') + "\nexpect " +
                                             refused + "\nexpect \"The text is too large for a note: 34.0 MB, where a "
                                             "note holds up to 32 MB.\"\nexpect-not Keyboard accessory\ntap OK\n"
                                             "expect Keyboard accessory\nback\nquit\n");
  ASSERT_TRUE(ranCleanly(typed, "typing"));
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "note begun ");

  // Typed into a note of one run just short of the bound: what joins that
  // run adds no change of formatting, so it is taken, though a run of its
  // own would weigh past the bound.
  DeviceDirectory oneRun;
  auto joined = runProgram(oneRun.path(), "tap +\ntype " + std::string(kBound - 20, 'a') + "\ntype bbbbb\nexpect-not " +
                                              refused + "\ntap Done\nback\nquit\n");
  ASSERT_TRUE(ranCleanly(joined, "typing into one run"));
  const auto texts = testing::storedNoteTexts(oneRun.path());
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.size() == kBound - 15 && t.ends_with("abbbbb");
  }));

  // Pasted at a terminal: 40 MB in one paste.
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(program.step("tap note begun\rtap TextView\r")) << program.lastAnswer();
  ASSERT_TRUE(program.step("\x1b[200~" + std::string(40u << 20, 'b') + "\x1b[201~"));
  const std::string& answer = program.lastAnswer();
  EXPECT_NE(answer.find(refused), std::string::npos) << answer.substr(0, 4000);
  EXPECT_NE(answer.find("The text is too large for a note: 40.0 MB, where a note holds up to 32 MB."),
            std::string::npos)
      << answer.substr(0, 4000);
  program.type("tap OK\rback\rquit\r");
  EXPECT_TRUE(program.wait().exitedCleanly());
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "note begun ");
}

}  // namespace
}  // namespace quillbox
