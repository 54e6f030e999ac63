// A package Quillbox cannot make a note of (larger than a note holds, its
// formatting counted in, or nested deeper than the RTF reader takes) is
// moved aside whole and the person is told of it once: a second launch, a
// process of its own, neither tells again nor reads it again; never through
// a link planted where it is kept. Counted, not timed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Notes/ActionHelper.h"
#include "Notes/HandOverImport.h"
#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/DiskChildRun.h"
#include "Notes/tests/NotesTestBundle.h"
#include "Notes/tests/NotesTestStore.h"

namespace {

namespace fs = std::filesystem;

notes::testing::ChildEnd launch(const std::string& device) {
  return notes::testing::runAppChild(NOTES_IMPORT_CHILD,
                                     {device, notes::testing::sourceBundlePath(), "0", "screen"});
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A package as another program might leave it: its text file as given.
void writePackage(const fs::path& package, const std::string& rtf) {
  fs::create_directories(package);
  std::ofstream(package / "TXT.rtf", std::ios::binary) << rtf;
}

TEST(HandOverLimitsTest, ARefusedPackageIsSetAsideWholeAndToldOnceAcrossTwoLaunches) {
  ns::testing::TemporaryDevice device;
  notes::testing::NotesTestBundle bundle;
  ASSERT_TRUE(ActionHelper::saveNoteForImport(ns::AttributedString("Fits in a note")));
  fs::path handOver = ActionHelper::URLForNotesToImport()->path();
  const std::string deepRTF = "{\\rtf1 " + std::string(600, '{') + "deep" + std::string(600, '}') + "}";
  writePackage(handOver / "deep.rtfd", deepRTF);
  // Past the package limit, sparse: it takes no room on the disk.
  const size_t largeBytes = ActionHelper::kMaxPackageBytes + 1;
  writePackage(handOver / "large.rtfd", "{\\rtf1 large}");
  fs::resize_file(handOver / "large.rtfd" / "TXT.rtf", largeBytes);
  // Far fewer characters than a note holds, but formatted at every one:
  // heavier than a note holds (ui::kRunWeight a change).
  std::string formattedRTF = "{\\rtf1\\ansi ";
  for (size_t i = 0; i < ActionHelper::kMaxTextLength / 16 + 1; ++i) formattedRTF += "{\\b x}y";
  formattedRTF += "}";
  writePackage(handOver / "formatted.rtfd", formattedRTF);

  auto first = launch(device.directory());
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(occurrences(first.output, HandOverImport::setAsideTitle(3)), 1u) << first.output;
  EXPECT_EQ(occurrences(first.output, ActionHelper::tooLargeReason(largeBytes)), 1u) << first.output;
  EXPECT_EQ(occurrences(first.output, ActionHelper::tooLargeFormattedReason()), 1u) << first.output;
  EXPECT_EQ(occurrences(first.output, "nested more than 512 levels deep"), 1u) << first.output;

  // Kept whole in the documents, out of the hand-over directory.
  fs::path aside = fs::path(device.device().documentsDirectory()) / ActionHelper::kNotImportedDirectory;
  std::ifstream deep(aside / "deep.rtfd" / "TXT.rtf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(deep), {}), deepRTF);
  EXPECT_EQ(fs::file_size(aside / "large.rtfd" / "TXT.rtf"), largeBytes);
  EXPECT_EQ(fs::file_size(aside / "formatted.rtfd" / "TXT.rtf"), formattedRTF.size());
  EXPECT_TRUE(fs::is_empty(handOver));

  auto second = launch(device.directory());
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(occurrences(second.output, "not imported"), 0u) << second.output;
  EXPECT_TRUE(fs::exists(aside / "deep.rtfd") && fs::exists(aside / "large.rtfd") &&
              fs::exists(aside / "formatted.rtfd"));

  // The text that fit is one note; the refused ones are none.
  notes::testing::StoreStack reader(device.device().documentsDirectory() + "/Notes.sqlite");
  std::map<std::string, int> counts;
  for (const auto& note : NTData::fetchSortedNotesInFolder(*reader.context, nullptr))
    ++counts[note->string().value_or("")];
  EXPECT_EQ(counts["Fits in a note"], 1);
  EXPECT_EQ(counts.count("deep") + counts.count("large"), 0u);
}

// What stands at "Not Imported" before a refused package arrives: a link to
// a folder elsewhere (never followed: nothing of the device goes there), a
// plain file, or the folder holding a package of the same name (kept). In
// each case the package gets a place of its own, the hand-over folder is
// left empty, and the person is told where it is, once.
TEST(HandOverLimitsTest, ARefusedPackageFindsAPlaceOfItsOwnAndNeverGoesThroughALink) {
  const std::string deepRTF = "{\\rtf1 " + std::string(600, '{') + "deep" + std::string(600, '}') + "}";
  enum class Planted { Link, File, SameName };
  struct Case {
    const char* name;
    Planted planted;
    const char* keptIn;  // folder, then the package's name there
    const char* keptAs;
  };
  for (const Case& c : {Case{"link", Planted::Link, "Not Imported 2", "deep.rtfd"},
                        Case{"file", Planted::File, "Not Imported 2", "deep.rtfd"},
                        Case{"same name", Planted::SameName, "Not Imported", "deep 2.rtfd"}}) {
    SCOPED_TRACE(c.name);
    ns::testing::TemporaryDevice device;
    notes::testing::NotesTestBundle bundle;
    fs::path documents = device.device().documentsDirectory();
    fs::path aside = documents / ActionHelper::kNotImportedDirectory;
    fs::path elsewhere = device.path("elsewhere");
    fs::create_directories(documents);
    fs::create_directories(elsewhere);
    switch (c.planted) {
      case Planted::Link: fs::create_directory_symlink(elsewhere, aside); break;
      case Planted::File: std::ofstream(aside) << "someone's file"; break;
      case Planted::SameName: writePackage(aside / "deep.rtfd", "{\\rtf1 kept before}"); break;
    }
    fs::path handOver = ActionHelper::URLForNotesToImport()->path();
    writePackage(handOver / "deep.rtfd", deepRTF);

    auto first = launch(device.directory());
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(occurrences(first.output, HandOverImport::setAsideTitle(1)), 1u) << first.output;
    EXPECT_EQ(occurrences(first.output, std::string("in the folder \u201c") + c.keptIn + "\u201d"), 1u)
        << first.output;
    std::ifstream kept(documents / c.keptIn / c.keptAs / "TXT.rtf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), deepRTF);
    EXPECT_TRUE(fs::is_empty(handOver));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // What stood there is as it was.
    switch (c.planted) {
      case Planted::Link: EXPECT_TRUE(fs::is_symlink(aside)); break;
      case Planted::File: EXPECT_TRUE(fs::is_regular_file(aside)); break;
      case Planted::SameName: EXPECT_TRUE(fs::exists(aside / "deep.rtfd" / "TXT.rtf")); break;
    }

    auto second = launch(device.directory());
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(occurrences(second.output, "not imported"), 0u) << second.output;
  }
}

// Where the documents cannot be written (mounted read-only), a refused
// package cannot be set aside: it stays, and each launch that tries it says
// so and why; the first launch that can moves it and says where, once.
TEST(HandOverLimitsTest, ARefusedPackageThatCannotBeSetAsideIsToldUntilItIs) {
  if (!notes::testing::canMountSmallDisk()) GTEST_SKIP() << "needs root to mount a folder read-only";
  ns::testing::TemporaryDevice device;
  notes::testing::NotesTestBundle bundle;
  const std::string documents = device.device().documentsDirectory();
  auto first = launch(device.directory());  // the store, to be read
  ASSERT_EQ(first.status, 0) << first.output;
  fs::path handOver = ActionHelper::URLForNotesToImport()->path();
  writePackage(handOver / "deep.rtfd", "{\\rtf1 " + std::string(600, '{') + "deep" + std::string(600, '}') + "}");
  const std::string notMoved = "It could not be set aside, and is tried again at the next launch";
  auto launchReadOnly = [&] {
    return notes::testing::runAppChild(
        "/usr/bin/unshare",
        {"--mount", "--propagation", "private", "sh", "-c",
         "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"", "sh", documents,
         NOTES_IMPORT_CHILD, device.directory(), notes::testing::sourceBundlePath(), "0", "screen"});
  };
  for (int run = 0; run < 2; ++run) {
    auto readOnly = launchReadOnly();
    ASSERT_EQ(readOnly.status, 0) << readOnly.output;
    EXPECT_EQ(occurrences(readOnly.output, notMoved), 1u) << readOnly.output;
    EXPECT_TRUE(fs::exists(handOver / "deep.rtfd"));
  }
  auto writable = launch(device.directory());
  ASSERT_EQ(writable.status, 0) << writable.output;
  EXPECT_EQ(occurrences(writable.output, "in the folder \u201cNot Imported\u201d"), 1u) << writable.output;
  EXPECT_TRUE(fs::exists(fs::path(documents) / ActionHelper::kNotImportedDirectory / "deep.rtfd" / "TXT.rtf"));
  auto after = launch(device.directory());
  EXPECT_EQ(occurrences(after.output, "not imported"), 0u) << after.output;
}

}  // namespace
