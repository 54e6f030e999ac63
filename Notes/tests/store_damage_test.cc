// A notes file that is damaged: the app says so, keeps the file as it was
// under a dated name, and goes on with a new store that takes edits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <fstream>
#include <sstream>

#include "Notes/ActionHelper.h"
#include "Notes/ClassNameTransformer.h"
#include "Notes/DamagedStore.h"
#include "Notes/FoldersViewController.h"
#include "Notes/SplitViewController.h"
#include "Notes/tests/NotesTestStore.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/ScreenText.h"

namespace {

namespace fs = std::filesystem;
using notes::testing::LaunchTest;
using notes::testing::StoreStack;

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class StoreDamageTest : public LaunchTest {
 protected:
  // A real store with a folder of 200 notes, closed (its log folded in).
  std::string healthyStoreBytes() {
    ClassNameTransformer::registerTransformer();
    {
      StoreStack writer(storePath());
      auto folder = NTData::insertNewFolderAtIndex(*writer.context, 0);
      folder->setTitle("Kept");
      for (int i = 0; i < 200; ++i) {
        ns::AttributedString text("Note " + std::to_string(i) + std::string(200, 'x'));
        NTData::insertNewNoteAtIndex(*writer.context, 0, folder)->setText(&text);
      }
      EXPECT_TRUE(NTData::saveContext(*writer.context));
    }
    std::string bytes = bytesOf(storePath());
    fs::remove(storePath());
    return bytes;
  }
};

// A damaged store is kept under the local date and time it was found at,
// written the same in every language (Western digits, the Gregorian year,
// whatever digits and calendar the device's locale uses), its kind kept at
// the end.
TEST(DamagedStoreNameTest, TheKeptNameHoldsTheLocalDateAndTime) {
  const ns::Date when = ns::Date(0).addingTimeInterval(820 * 86400.0 + 3723);  // 2003-04-01 01:02:03 UTC
  const struct {
    const char* zone;
    const char* locale;
    const char* kept;
  } cases[] = {{"UTC", "en_US", "Notes (damaged 2003-04-01 01-02-03).sqlite"},
               {"Asia/Tokyo", "ja_JP", "Notes (damaged 2003-04-01 10-02-03).sqlite"},
               {"UTC", "ar_EG", "Notes (damaged 2003-04-01 01-02-03).sqlite"},
               {"UTC", "fa_IR", "Notes (damaged 2003-04-01 01-02-03).sqlite"},
               {"Asia/Bangkok", "th_TH", "Notes (damaged 2003-04-01 08-02-03).sqlite"}};
  ns::testing::TemporaryDevice device;
  for (const auto& c : cases) {
    ns::DeviceFacts facts;
    facts.localeIdentifier = c.locale;
    device.device().setFacts(facts);
    ns::TimeZone::setDefault(*ns::TimeZone::named(c.zone));
    EXPECT_EQ(DamagedStore::keptName("Notes.sqlite", when), c.kept) << c.zone << ", " << c.locale;
  }
  device.device().setFacts(ns::DeviceFacts{});
  ns::TimeZone::resetDefault();
}

TEST_F(StoreDamageTest, DamagedFileIsKeptAsideAsItWasAndANewStoreTakesItsPlace) {
  const std::string healthy = healthyStoreBytes();
  ASSERT_GT(healthy.size(), 8192u);
  std::string noise(6000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + 7) % 251);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"random bytes", noise},
      {"cut short", healthy.substr(0, healthy.size() / 2)},
      {"header only", healthy.substr(0, 100)},
  };
  const std::string documents = fs::path(storePath()).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Application::shared().reset();
    for (const auto& entry : fs::directory_iterator(documents))
      if (entry.path().filename().string().starts_with("Notes")) fs::remove(entry.path());
    writeBytes(storePath(), c.bytes);
    writeBytes(storePath() + "-wal", "a log of the damaged file");
    ActionHelper::saveNoteForImport(ns::AttributedString("Handed over"));
    launch();

    ASSERT_FALSE(delegate_->storeLoadError()) << delegate_->storeLoadError()->localizedDescription();
    std::string screen = ui::ScreenText::render();
    EXPECT_NE(screen.find("Your notes could not be opened"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Notes (damaged "), std::string::npos) << screen;
    EXPECT_NE(screen.find("[Backups]"), std::string::npos) << screen;

    // The damaged file and its log are kept, as they were, under the name
    // the alert gives; nothing of them went into the new store.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(documents))
      if (entry.path().filename().string().starts_with("Notes (damaged ")) kept.push_back(entry.path());
    std::sort(kept.begin(), kept.end());
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(screen.find(kept[0].filename().string()), std::string::npos) << screen;
    EXPECT_EQ(bytesOf(kept[0].string()), c.bytes);
    EXPECT_EQ(bytesOf(kept[0].string() + "-wal"), "a log of the damaged file");
    for (const auto& other : kept) EXPECT_TRUE(other.string().starts_with(kept[0].string())) << other;

    // The app takes input again: the new store has its folder, takes the
    // handed-over note and a new one, and keeps them.
    EXPECT_TRUE(ui::Input::tap("OK"));
    EXPECT_EQ(NTData::countTotalFolders(context()), 1u);
    EXPECT_TRUE(ui::Input::tap("AddButton-Ball")) << ui::ScreenText::render();
    ui::Input::settle();
    EXPECT_TRUE(ActionHelper::notesForImport().empty());
    ui::Input::background();
    ui::Application::shared().terminate();
    StoreStack reader(storePath());
    bool handedOver = false;
    for (const auto& note : NTData::fetchSortedNotesInFolder(*reader.context, nullptr))
      handedOver = handedOver || note->title().value_or("") == "Handed over";
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(bytesOf(kept[0].string()), c.bytes);
  }
}

// A damaged file that cannot itself be moved (here: made immutable, as a
// file system that fails the rename) leaves its log where it was too, so
// that store and log still belong together.
TEST_F(StoreDamageTest, AFileThatCannotBeMovedAsideLeavesItsLogBesideIt) {
  const std::string documents = fs::path(storePath()).parent_path().string();
  fs::create_directories(documents);
  writeBytes(storePath(), std::string(8192, '\x5a'));
  writeBytes(storePath() + "-wal", "a log of the damaged file");
  const int fd = ::open(storePath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_IMMUTABLE_FL;
  immutable = immutable && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  struct Mutable {
    int fd;
    ~Mutable() {
      int f = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &f) == 0) {
        f &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &f);
      }
      ::close(fd);
    }
  } again{fd};
  if (!immutable) GTEST_SKIP() << "no file can be made immutable here";

  EXPECT_FALSE(DamagedStore::setAside(storePath()));
  EXPECT_EQ(bytesOf(storePath() + "-wal"), "a log of the damaged file");
  for (const auto& entry : fs::directory_iterator(documents))
    EXPECT_FALSE(entry.path().filename().string().starts_with("Notes (damaged ")) << entry.path();
}

// The way to the backups (the damaged store alert's Backups) opens the
// settings over the list, and over nothing else: with another screen up,
// it leaves that screen as it is and presents nothing.
TEST_F(StoreDamageTest, TheWayToTheBackupsOpensThemOnlyOverTheList) {
  launch();
  auto* root = SplitViewController::instance();
  auto* folders = FoldersViewController::instance();
  ASSERT_TRUE(root && folders);
  auto other = std::make_shared<ui::ViewController>();
  root->presentViewController(other, false);
  ui::Input::settle();
  ::testing::internal::CaptureStderr();
  folders->showBackups();
  ui::Input::settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(root->presentedViewController(), other);
  other->dismissViewController(false);
  ui::Input::settle();

  folders->showBackups();
  ui::Input::settle();
  EXPECT_NE(ui::ScreenText::render().find("\"Backups\""), std::string::npos) << ui::ScreenText::render();
}

}  // namespace
