#include "Notes/ActionHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Notes/NTSettings.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/Font.h"

namespace {

namespace fs = std::filesystem;

class ActionHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { useBundleIdentifier("tavrix.Notes"); }
  void TearDown() override { ns::Bundle::setMainBundlePath(""); }

  // Makes the main bundle one with this identifier.
  void useBundleIdentifier(const std::string& identifier) {
    std::string path = device_.path("App-" + identifier + ".app");
    fs::create_directories(path);
    ASSERT_TRUE(ns::writePropertyListFile(ns::Dictionary{{"CFBundleIdentifier", identifier}},
                                          path + "/Info.plist", ns::PropertyListFormat::XML, nullptr));
    ns::Bundle::setMainBundlePath(path);
  }
  fs::path directory() { return ActionHelper::URLForNotesToImport()->path(); }
  // Imports as the app does once its save succeeded: reads, then deletes
  // what was read.
  static std::vector<ns::AttributedString> consume() {
    auto notes = ActionHelper::notesForImport();
    ActionHelper::removeImportedNotes(notes);
    std::vector<ns::AttributedString> texts;
    for (auto& note : notes) texts.push_back(note.text);
    return texts;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(directory())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static ns::AttributedString note(const std::string& text) {
    return ns::AttributedString(text, {{ns::kFontAttributeName, ui::Font::withName("Helvetica Neue", 17)}});
  }
  // Writes a package the way Jotshare does, under a chosen name.
  void writePackage(const std::string& name, const ns::AttributedString& text) {
    auto package = ui::fileWrapperFromRange(text, ns::Range{0, text.length()},
                                            {{ui::kDocumentTypeDocumentAttribute, ui::kRTFDTextDocumentType}});
    ASSERT_TRUE(package->write(directory() / name, ns::kFileWrapperWritingAtomic, {}));
  }

  ns::testing::TemporaryDevice device_;
};

TEST_F(ActionHelperTest, DirectoryLivesInTheGroupContainer) {
  EXPECT_EQ(NTSettings::groupIdentifier(), "group.tavrix.Notes");
  auto url = ActionHelper::URLForNotesToImport();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->lastPathComponent(), "NotesToImport");
  EXPECT_EQ(url->path(), device_.device().groupContainerDirectory("group.tavrix.Notes") + "/NotesToImport");
  fs::remove_all(url->path());
  EXPECT_TRUE(fs::is_directory(ActionHelper::URLForNotesToImport()->path()));  // made again
  EXPECT_TRUE(consume().empty());

  struct Case {
    const char* bundle;
    std::optional<std::string> group;
  };
  const Case cases[] = {{"tavrix.Pennalo", "group.tavrix.Pennalo"},
                        {"tavrix.Pennalo.Jotshare", "group.tavrix.Pennalo"},
                        {"tavrix.Notes.Jotshare", "group.tavrix.Notes"},
                        {"tavrix.Note", std::nullopt},
                        {"com.example.tavrix.Notes", std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(NTSettings::groupIdentifierForBundleIdentifier(c.bundle), c.group) << c.bundle;
}

TEST_F(ActionHelperTest, WithoutAGroupThereIsNoHandOver) {
  fs::path container = device_.device().groupContainerDirectory("group.tavrix.Notes");
  EXPECT_TRUE(ActionHelper::saveNoteForImport(note("kept")));
  useBundleIdentifier("com.example.other");
  EXPECT_FALSE(NTSettings::groupIdentifier());
  EXPECT_FALSE(ActionHelper::URLForNotesToImport());
  ns::Error error;
  EXPECT_FALSE(ActionHelper::saveNoteForImport(note("lost"), &error));  // said, not lost silently
  EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
  EXPECT_EQ(error.code(), ns::kFileNoSuchFileError);
  EXPECT_TRUE(consume().empty());
  useBundleIdentifier("tavrix.Notes.Jotshare");
  auto notes = consume();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].string(), "kept");
}

// A link in the hand-over directory's place is never followed: nothing is
// written through it, and what lies where it points is neither read nor
// deleted.
TEST_F(ActionHelperTest, ALinkInPlaceOfTheHandOverDirectoryIsNotFollowed) {
  fs::path handOver = directory();
  fs::path elsewhere = device_.path("elsewhere");
  fs::create_directories(elsewhere);
  ASSERT_TRUE(ActionHelper::saveNoteForImport(note("someone's")));
  fs::remove_all(elsewhere);
  fs::rename(handOver, elsewhere);
  fs::create_directory_symlink(elsewhere, handOver);

  ns::Error error;
  EXPECT_FALSE(ActionHelper::saveNoteForImport(note("not through a link"), &error));
  EXPECT_NE(error.localizedDescription().find("is a link"), std::string::npos) << error.localizedDescription();
  EXPECT_TRUE(consume().empty());
  ActionHelper::removeInterruptedRemovals();
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(handOver));
}

// What stands in the hand-over directory's place and is no folder is
// named for what it is, and nothing is written through it.
TEST_F(ActionHelperTest, WhatStandsInPlaceOfTheHandOverDirectoryIsNamed) {
  const fs::path handOver = directory();
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    fs::remove_all(handOver);
    if (link) {
      fs::create_directories(device_.path("elsewhere"));
      fs::create_directory_symlink(device_.path("elsewhere"), handOver);
    } else {
      std::ofstream(handOver) << "someone's";
    }
    ns::Error error;
    EXPECT_FALSE(ActionHelper::saveNoteForImport(note("kept back"), &error));
    EXPECT_EQ(error.localizedDescription(), "The folder \u201c" + handOver.string() + "\u201d is " +
                                                (link ? "a link" : "not a folder") +
                                                ": nothing is handed over through it. Remove it.");
    if (!link) {
      std::ifstream in(handOver);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
    }
  }
  fs::remove_all(handOver);
}

// A package holding a pipe has no size, and is refused by the pipe's name.
TEST_F(ActionHelperTest, APackageHoldingAPipeIsRefusedByItsName) {
  const fs::path package = directory() / "shared.rtfd";
  fs::create_directories(package);
  std::ofstream(package / "notes.txt") << std::string(1000, 'x');
  ASSERT_EQ(::mkfifo((package / "TXT.rtf").c_str(), 0600), 0);
  EXPECT_EQ(ActionHelper::packageBytes(package.string()), std::nullopt);
  EXPECT_EQ(ActionHelper::bytesForImport(), 0u);
  std::vector<ActionHelper::RefusedPackage> refused;
  EXPECT_TRUE(ActionHelper::notesForImport(&refused).empty());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, ActionHelper::notRegularFileReason((package / "TXT.rtf").string()));
  EXPECT_NE(refused[0].reason.find("\u201cTXT.rtf\u201d"), std::string::npos) << refused[0].reason;

  // A pipe beside a text the reader cannot make out names the refusal: it
  // is what keeps the package from being read.
  fs::remove_all(package);
  fs::create_directories(package);
  std::ofstream(package / "TXT.rtf") << "{\\rtf1 never closed";
  ASSERT_EQ(::mkfifo((package / "picture.png").c_str(), 0600), 0);
  refused.clear();
  EXPECT_TRUE(ActionHelper::notesForImport(&refused).empty());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, ActionHelper::notRegularFileReason((package / "picture.png").string()));

  // So does one in a package holding more entries than the reader takes,
  // which it refuses before it comes to the pipe.
  for (size_t i = 0; i < ns::kFileWrapperMaxEntries; ++i) std::ofstream(package / ("page-" + std::to_string(i)));
  refused.clear();
  EXPECT_TRUE(ActionHelper::notesForImport(&refused).empty());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, ActionHelper::notRegularFileReason((package / "picture.png").string()));
}

// A link in a package is passed over, not taken for a pipe: a package that
// cannot be read is refused for what the reader says, link or not.
TEST_F(ActionHelperTest, APackageHoldingALinkIsNotRefusedForIt) {
  const fs::path package = directory() / "shared.rtfd";
  fs::create_directories(package);
  std::ofstream(package / "notes.txt") << "no text of a note";  // no TXT.rtf: nothing a note is read from
  std::vector<ActionHelper::RefusedPackage> refused;
  EXPECT_TRUE(ActionHelper::notesForImport(&refused).empty());
  ASSERT_EQ(refused.size(), 1u);
  const std::string unread = refused[0].reason;
  EXPECT_NE(unread, ActionHelper::notRegularFileReason((package / "notes.txt").string()));
  fs::create_symlink("notes.txt", package / "TXT.rtf");
  fs::create_directory_symlink(".", package / "Pictures");
  refused.clear();
  EXPECT_TRUE(ActionHelper::notesForImport(&refused).empty());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, unread);
}

TEST_F(ActionHelperTest, SavedNotesAreImportedOnceAsRTFDPackages) {
  ns::AttributedString first = note("First shared text");
  ns::AttributedString second = note("Second\nwith two lines");
  ActionHelper::saveNoteForImport(first);
  ActionHelper::saveNoteForImport(second);
  auto names = entries();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_TRUE(name.ends_with(".rtfd")) << name;
    EXPECT_TRUE(fs::is_regular_file(directory() / name / "TXT.rtf"));
  }

  // Reading alone deletes nothing.
  ASSERT_EQ(ActionHelper::notesForImport().size(), 2u);
  EXPECT_EQ(entries(), names);
  auto imported = consume();
  ASSERT_EQ(imported.size(), 2u);
  // Listing order is by name, and names are random: compare as a set.
  bool inOrder = imported[0] == first && imported[1] == second;
  bool swapped = imported[0] == second && imported[1] == first;
  EXPECT_TRUE(inOrder || swapped) << imported[0].description();
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(consume().empty());
}

TEST_F(ActionHelperTest, OnlyPackagesThatWereReadAreDeleted) {
  writePackage("A.RTFD", note("capital extension"));
  writePackage("b.Rtfd", note("mixed case"));
  writePackage(".hidden.rtfd", note("hidden"));
  std::ofstream(directory() / "plain.txt") << "plain text";
  std::ofstream(directory() / ".DS_Store") << "x";
  fs::create_directory(directory() / "broken.rtfd");  // no TXT.rtf: cannot be read
  std::ofstream(directory() / "broken.rtfd" / "other") << "x";

  auto imported = consume();
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[0].string(), "capital extension");
  EXPECT_EQ(imported[1].string(), "mixed case");
  // What was not imported stays for the next activation.
  EXPECT_EQ(entries(), (std::vector<std::string>{".DS_Store", ".hidden.rtfd", "broken.rtfd", "plain.txt"}));
  EXPECT_TRUE(consume().empty());
}

// A process that ends while deleting an imported package leaves it under a
// hidden name, never as a half package in the listing; those leftovers go
// at the next import, and nothing else hidden (a package Jotshare is still
// writing) goes with them.
TEST_F(ActionHelperTest, DeletionsThatDidNotFinishLeaveOnlyHiddenLeftovers) {
  ActionHelper::saveNoteForImport(note("imported"));
  auto read = ActionHelper::notesForImport();
  ASSERT_EQ(read.size(), 1u);
  // Halfway: renamed, its text already gone.
  std::string hidden = "." + read[0].package.lastPathComponent() + ".imported";
  fs::rename(read[0].package.path(), directory() / hidden);
  fs::remove(directory() / hidden / ui::kRTFDTextFileName);
  writePackage(".being-written.rtfd", note("still being written"));
  EXPECT_TRUE(ActionHelper::notesForImport().empty());

  ActionHelper::removeInterruptedRemovals();
  EXPECT_EQ(entries(), (std::vector<std::string>{".being-written.rtfd"}));

  ActionHelper::saveNoteForImport(note("next"));
  auto next = ActionHelper::notesForImport();
  ActionHelper::removeImportedNotes(next);
  EXPECT_EQ(entries(), (std::vector<std::string>{".being-written.rtfd"})) << "deleted whole";
}

TEST_F(ActionHelperTest, APackageAppearingAfterAnImportWaitsForTheNext) {
  ActionHelper::saveNoteForImport(note("one"));
  EXPECT_EQ(consume().size(), 1u);
  ActionHelper::saveNoteForImport(note("two"));
  auto next = consume();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].string(), "two");
}

}  // namespace
