// The backup screens on the launched app: the texts of a backup's size and
// age, the list (back up now with whole turns of the button, deleting the
// last backup), the details' summary, a damaged file opened from outside,
// the preview's checkmarks, and restoring (into folders of the same title
// or new ones, keeping dates, all or nothing).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <numbers>

#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Notes/BackupNoteTableViewCell.h"
#include "Notes/BackupRestore.h"
#include "Notes/BackupRestoreRun.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTBackup.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/SettingsBackupPreviewViewController.h"
#include "Notes/SettingsBackupViewController.h"
#include "Notes/SettingsBackupsViewController.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/LayerAnimation.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/ScreenText.h"

namespace {

using notes::testing::execOnStore;

using ui::Input;
using Folders = NTBackupsManager::Folders;

ns::AttributedString text(const std::string& s) { return ns::AttributedString(s); }

// A date `days` calendar days before today, at noon.
ns::Date daysAgoAtNoon(int days) {
  ns::Date today = ns::Calendar::current().startOfDay(ns::Date::now());
  return today.addingTimeInterval(12 * 3600.0 - 86400.0 * days);
}

// Every row of the store's folders and notes as text, read by a second
// connection: what is on disk.
std::string storeRows(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open";
  std::string out;
  for (const char* sql : {"SELECT title, displayOrder FROM Folder ORDER BY _pk",
                          "SELECT string, displayOrder, timeStamp, folder FROM Note ORDER BY _pk"}) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* v = sqlite3_column_text(stmt, c);
        out += (v ? reinterpret_cast<const char*>(v) : "null") + std::string(c + 1 < sqlite3_column_count(stmt) ? "|" : "\n");
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// Until the restores under way have ended and told the screen so: a tap on
// Restore answers with the HUD, before they do.
void awaitRestores() {
  auto& loop = dispatch::RunLoop::main();
  loop.runUntil(
      [&loop] {
        const auto tasks = ui::Application::shared().runningBackgroundTasks();
        return std::find(tasks.begin(), tasks.end(), "Restore Backup") == tasks.end() && !loop.hasPendingWork();
      },
      120);
}

class BackupScreensTest : public notes::testing::LaunchTest {
 protected:
  ~BackupScreensTest() override { TXUIManager::sharedInstance().reset(); }

  static std::string screen() { return ui::ScreenText::render(); }
  static bool shows(const std::string& s) { return screen().find(s) != std::string::npos; }

  // Launches and opens the backup list from the settings.
  void openBackupList() {
    launch();
    ASSERT_TRUE(Input::goBack()) << Input::lastFailure();
    ASSERT_TRUE(Input::tap("Settings")) << Input::lastFailure();
    ASSERT_TRUE(Input::tap("Last Backup")) << Input::lastFailure() << screen();
    ASSERT_TRUE(list()) << screen();
  }
  std::shared_ptr<SettingsBackupsViewController> list() {
    for (auto* vc = TXUIManager::topmostViewController().get(); vc; vc = vc->presentingViewController())
      if (auto* nav = dynamic_cast<ui::NavigationController*>(vc))
        for (const auto& child : nav->viewControllers())
          if (auto l = std::dynamic_pointer_cast<SettingsBackupsViewController>(child)) return l;
    return nullptr;
  }
  // A file named as the writer names a backup made `daysAgo` days ago.
  static void makeBackupFile(int daysAgo, bool automatic) {
    std::ofstream(NTBackupsManager::backupsPath() + "/" + NTBackup::backupNameForDate(daysAgoAtNoon(daysAgo), automatic) +
                  ".quillbox")
        << "zip";
  }
  // The notes of the folder titled `title`, top first, as "text@date".
  std::vector<std::string> notesIn(const std::string& title) {
    std::vector<std::string> out;
    auto folder = NTData::folderNamed(context(), title);
    if (!folder) return out;
    for (const auto& note : NTData::fetchSortedNotesInFolder(context(), folder))
      out.push_back(note->string().value_or("") + "@" +
                    std::to_string(int64_t(note->timeStamp().value_or(ns::Date()).timeIntervalSinceReferenceDate())));
    return out;
  }
  std::vector<std::string> folderTitles() {
    std::vector<std::string> out;
    for (const auto& f : NTData::fetchSortedFolders(context())) out.push_back(f->title().value_or(""));
    return out;
  }
};

TEST_F(BackupScreensTest, SizeAndAgeTexts) {
  const std::pair<uint64_t, const char*> sizes[] = {{0, "0 B"},           {1024, "1024 B"},       {1025, "1 KB"},
                                                    {1048576, "1024 KB"}, {1048577, "1 MB"},      {3u << 20, "3 MB"}};
  for (const auto& [bytes, shown] : sizes) EXPECT_EQ(BackupTexts::sizeText(bytes), shown) << bytes;

  EXPECT_EQ(BackupTexts::ageText(daysAgoAtNoon(2)), "2 days ago");
  EXPECT_EQ(BackupTexts::ageText(daysAgoAtNoon(1)), "Yesterday at 12:00\u202FPM");
  EXPECT_EQ(BackupTexts::ageText(daysAgoAtNoon(0)), "Today at 12:00\u202FPM");

  // The preview's rows: the relative day word, or only the time today.
  EXPECT_EQ(SettingsBackupPreviewViewController::stringFromDate(daysAgoAtNoon(1)), "Yesterday");
  EXPECT_EQ(SettingsBackupPreviewViewController::stringFromDate(daysAgoAtNoon(0)), "12:00\u202FPM");
}

TEST_F(BackupScreensTest, ListShowsKindSizeAndAgeAndDeletingTheLastEmptiesIt) {
  makeBackupFile(2, false);
  makeBackupFile(1, true);
  openBackupList();
  std::string shown = screen();
  EXPECT_NE(shown.find("\"Local Backups\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("(Features-AutoBackup) \"Full Backup (Auto Backup)\" \"3 B, Yesterday at 12:00\u202FPM\""),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("(Features-Backup) \"Full Backup\" \"3 B, 2 days ago\""), std::string::npos) << shown;
  EXPECT_TRUE(list()->editButtonItem()->isEnabled());

  ASSERT_TRUE(Input::swipeRow(1, "Delete")) << Input::lastFailure();
  EXPECT_TRUE(list()->editButtonItem()->isEnabled());
  // The last one deleted in edit mode: editing ends, as its Done is disabled.
  ASSERT_TRUE(Input::pressBarButton("Edit")) << Input::lastFailure();
  EXPECT_TRUE(list()->tableView().isEditing());
  list()->commitEditingStyle(list()->tableView(), ui::TableViewCellEditingStyle::Delete, ui::IndexPath::forRow(0, 0));
  EXPECT_TRUE(NTBackupsManager::localBackups().empty());
  EXPECT_FALSE(list()->editButtonItem()->isEnabled());
  EXPECT_FALSE(list()->isEditing());
  EXPECT_FALSE(list()->tableView().isEditing());
  EXPECT_FALSE(shows("Local Backups")) << screen();
}

TEST_F(BackupScreensTest, BackupNowEndsOnlyWithAWholeTurnThenListsTheNewBackup) {
  openBackupList();
  auto screenList = list();
  ASSERT_TRUE(Input::tap("Backup now")) << Input::lastFailure();  // settles half a second
  EXPECT_FALSE(screenList->backupNowButton().isEnabled());
  EXPECT_FALSE(screenList->view()->isUserInteractionEnabled());
  EXPECT_EQ(screenList->progressLabel().alpha(), 1);
  // The writer ends on its own threads (perhaps already) while the clock
  // stands still.
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return !screenList->isRotating(); }, 20));
  EXPECT_EQ(screenList->progressView().progress(), 1.0f);
  advance(0.9);  // 1.4 s into the turn
  EXPECT_FALSE(screenList->backupNowButton().isEnabled());
  EXPECT_EQ(screenList->tableView().numberOfRows(0), 0);
  advance(0.2);  // the turn is complete
  EXPECT_TRUE(screenList->backupNowButton().isEnabled());
  EXPECT_TRUE(screenList->view()->isUserInteractionEnabled());
  EXPECT_EQ(screenList->backupNowLabel().alpha(), 1);
  ASSERT_EQ(screenList->tableView().numberOfRows(0), 1);
  EXPECT_TRUE(screenList->editButtonItem()->isEnabled());
  EXPECT_TRUE(screenList->tableView().indexPathForSelectedRow().has_value());
  advance(1);
  EXPECT_FALSE(screenList->tableView().indexPathForSelectedRow().has_value());
  EXPECT_TRUE(shows("\"Full Backup\"")) << screen();
}

// A backup that outlasts a turn: the button turns again for as long as it
// runs, and the screen comes back only when the turn under way at its end
// is complete. The writer hands each step to the main thread and waits, so
// it is held there while the first turn ends.
TEST_F(BackupScreensTest, TheButtonKeepsTurningWhileTheBackupRuns) {
  openBackupList();
  auto screenList = list();
  auto& loop = dispatch::RunLoop::main();
  ASSERT_FALSE(loop.hasPendingWork());
  screenList->addBackupClicked();
  // The writer's first step waits for the main thread.
  for (int waited = 0; !loop.hasPendingWork() && waited < 20000; ++waited) ::usleep(1000);
  ASSERT_TRUE(loop.hasPendingWork());
  // The button's layer carries the turn pictures draw: anticlockwise, linear.
  auto turnShown = [&] {
    return screenList->backupNowButton().layer().animations().value("transform.rotation.z", 0, ui::mediaTime());
  };
  ns::Clock::advance(SettingsBackupsViewController::kTurnDuration / 2);
  EXPECT_NEAR(turnShown(), -std::numbers::pi, 1e-6);
  // The first turn ends (due timers run before the queued step), then the
  // writer goes on to its end.
  ns::Clock::advance(SettingsBackupsViewController::kTurnDuration / 2 + 0.1);
  loop.runOnce();
  ASSERT_TRUE(loop.runUntil([&] { return !screenList->isRotating(); }, 20));
  EXPECT_FALSE(screenList->backupNowButton().isEnabled()) << "the second turn is under way";
  ns::Clock::advance(SettingsBackupsViewController::kTurnDuration / 4);
  EXPECT_NEAR(turnShown(), -std::numbers::pi / 2, 0.2) << "a second turn of its own";
  advance(SettingsBackupsViewController::kTurnDuration);
  EXPECT_TRUE(screenList->backupNowButton().isEnabled());
  EXPECT_TRUE(screenList->view()->isUserInteractionEnabled());
  EXPECT_EQ(screenList->tableView().numberOfRows(0), 1);
}

TEST_F(BackupScreensTest, ABackupErrorIsShownAfterTheTurnAndTheListStays) {
  openBackupList();
  auto screenList = list();
  // A backup already running makes the engine refuse the screen's at once.
  std::atomic<bool> otherEnded = false;
  NTBackupsManager::startBackup(false, [&](float, const NTBackup* b, const ns::Error* e) {
    if (b || e) otherEnded = true;
  });
  ASSERT_TRUE(Input::tap("Backup now")) << Input::lastFailure();
  EXPECT_FALSE(screenList->isRotating());
  EXPECT_FALSE(shows("Backup is already in progress")) << screen();  // the turn first
  advance(1.1);
  EXPECT_TRUE(shows("Backup is already in progress")) << screen();
  EXPECT_EQ(screenList->tableView().numberOfRows(0), 0);
  EXPECT_TRUE(screenList->backupNowButton().isEnabled());
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return otherEnded.load(); }, 20));
}

TEST_F(BackupScreensTest, DetailsCountNotesOfAllFolders) {
  launch();
  auto details = std::make_shared<SettingsBackupViewController>();
  Folders folders;
  folders["A"] = {{ns::Date::now(), text("1")}, {ns::Date::now(), text("2")}};
  folders["B"] = {};
  for (int i = 0; i < 5; ++i) folders["C"].push_back({ns::Date::now(), text(std::to_string(i))});
  details->setFolders(folders);
  details->loadViewIfNeeded();
  EXPECT_EQ(details->infoLabel().text(), "7 notes in 3 folders");
}

// The subtitle's two lines are both drawn above the actions, the second
// under the first, as the screen's text has them.
TEST_F(BackupScreensTest, DetailsDrawBothLinesOfTheSubtitle) {
  launch();
  auto details = std::make_shared<SettingsBackupViewController>();
  details->setFolders({});
  TXUIManager::topmostViewController()->presentViewController(std::make_shared<ui::NavigationController>(details), false);
  Input::settle();
  EXPECT_TRUE(shows("You can simply export your backup to:")) << screen();
  EXPECT_TRUE(shows("Email / Dropbox / Zorori Drive")) << screen();
  std::shared_ptr<ui::Label> subtitle;
  for (const auto& v : details->tableView().tableHeaderView()->subviews())
    if (auto label = std::dynamic_pointer_cast<ui::Label>(v); label && label->text().starts_with("You can"))
      subtitle = label;
  ASSERT_TRUE(subtitle);
  ui::Label line;
  line.setFont(subtitle->font());
  line.setText("Email");
  const double lineHeight = line.sizeThatFits(ui::Size(0, 0)).height;
  ui::Rect shown = subtitle->convertRectTo(subtitle->bounds(), nullptr);
  auto picture = ui::ScreenPicture::capture();
  ASSERT_TRUE(picture);
  // The band of the second line, clear of the first.
  ui::Rect second(shown.minX(), shown.minY() + lineHeight + 2, 200, lineHeight - 4);
  EXPECT_GT(cg::testing::darkPixels(*picture, second, 160), 40) << "the second line";
  EXPECT_LE(subtitle->frame().maxY(), details->tableView().tableHeaderView()->bounds().height()) << "in the header";
}

// The subtitle is a caption under the summary: in smaller type than the
// summary's lines, starting under the icon's left edge, within the screen
// by at least that margin, and with as much room under it, above the
// actions, as there is over the summary's first line.
TEST_F(BackupScreensTest, DetailsSubtitleIsACaptionUnderTheIconWithinTheScreen) {
  launch();
  auto details = std::make_shared<SettingsBackupViewController>();
  details->setFolders({});
  TXUIManager::topmostViewController()->presentViewController(std::make_shared<ui::NavigationController>(details), false);
  Input::settle();
  auto header = details->tableView().tableHeaderView();
  ASSERT_TRUE(header);
  // Drawn, the table has laid its header out across its width.
  ASSERT_TRUE(ui::ScreenPicture::capture());
  std::shared_ptr<ui::Label> subtitle;
  std::shared_ptr<ui::ImageView> icon;
  for (const auto& v : header->subviews()) {
    if (auto label = std::dynamic_pointer_cast<ui::Label>(v); label && label->text().starts_with("You can"))
      subtitle = label;
    if (auto image = std::dynamic_pointer_cast<ui::ImageView>(v)) icon = image;
  }
  ASSERT_TRUE(subtitle && icon);
  EXPECT_LT(subtitle->font()->pointSize(), details->infoLabel().font()->pointSize()) << "smaller than the summary";
  const ui::Rect shown = subtitle->frame();
  EXPECT_EQ(shown.minX(), icon->frame().minX()) << "under the icon's left edge";
  EXPECT_LE(shown.maxX(), header->bounds().width() - icon->frame().minX()) << "within the screen";
  EXPECT_EQ(header->bounds().height() - shown.maxY(), details->sizeLabel().frame().minY()) << "the room under it";
}

// The details as a person sees them: the icon with the backup's size,
// date and contents beside it, the two-line caption under them in its
// smaller type, then the actions; held against a reference picture.
TEST_F(BackupScreensTest, TheDetailsAreDrawnAsTheirReferencePicture) {
  launch();
  // Noon where the test runs, as the screen shows the date.
  const ns::Date at = NTBackup::dateFormatter().dateFromString("2024-03-05 12-00-00").value();
  const std::string path =
      NTBackupsManager::backupsPath() + "/" + NTBackup::backupNameForDate(at, false) + ".quillbox";
  std::ofstream(path) << "zip";
  auto details = std::make_shared<SettingsBackupViewController>();
  details->setBackup(NTBackup(ns::URL::fileURLWithPath(path)));
  Folders folders;
  folders["A"] = {{at, text("1")}, {at, text("2")}};
  details->setFolders(folders);
  TXUIManager::topmostViewController()->presentViewController(std::make_shared<ui::NavigationController>(details),
                                                              false);
  Input::settle();
  EXPECT_TRUE(shows("\"3 B\"")) << screen();
  auto picture = ui::ScreenPicture::capture();
  ASSERT_TRUE(picture);
  // Per colour channel, out of 255: text drawn anew may differ by a shade.
  EXPECT_TRUE(cg::testing::matchesReference(*picture, QUILLBOX_SOURCE_DIR "/Notes/tests/pictures",
                                            "phone-backup-details", 16));
}

TEST_F(BackupScreensTest, ADamagedFileFromOutsideShowsOnlyTheAlertAndChangesNothing) {
  launch();
  std::string before = storeRows(storePath());
  std::string file = device().path("damaged.quillbox");
  std::ofstream(file) << "PK\x03\x04 not really a zip";
  ASSERT_TRUE(ui::Application::shared().deliverOpenURL(ns::URL::fileURLWithPath(file).absoluteString()));
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([] { return shows("File doesn't seem to be a backup file."); }, 20))
      << screen();
  Input::settle();
  EXPECT_TRUE(dynamic_cast<ui::AlertController*>(TXUIManager::topmostViewController().get())) << screen();
  EXPECT_FALSE(shows("Full Backup")) << screen();
  EXPECT_EQ(storeRows(storePath()), before);
}

TEST_F(BackupScreensTest, PreviewStartsAllCheckedAndSelectAllToggles) {
  launch();
  auto preview = std::make_shared<SettingsBackupPreviewViewController>();
  Folders folders;
  folders["Work"] = {{ns::Date::now(), text("alpha")}, {ns::Date::now(), text("beta")}};
  folders["Home"] = {{ns::Date::now(), text("gamma")}};
  preview->setFolders(folders);
  preview->loadViewIfNeeded();
  EXPECT_EQ(preview->foldersName(), (std::vector<std::string>{"Home", "Work"}));
  EXPECT_EQ(preview->totalNotes(), 3u);
  EXPECT_EQ(preview->restoreButton().title(), "3/3");
  EXPECT_TRUE(preview->restoreButton().isEnabled());

  preview->selectAll();
  EXPECT_EQ(preview->restoreButton().title(), "Select Notes");
  EXPECT_FALSE(preview->restoreButton().isEnabled());
  preview->selectAll();
  EXPECT_EQ(preview->restoreButton().title(), "3/3");

  // A checkmark taken off one row counts at once.
  auto cell = std::dynamic_pointer_cast<BackupNoteTableViewCell>(
      preview->cellForRow(preview->tableView(), ui::IndexPath::forRow(1, 1)));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->checkmarkSelected());
  cell->checkmarkClicked();
  EXPECT_EQ(preview->restoreButton().title(), "2/3");
  EXPECT_EQ(preview->selectedIndexPaths().count(ui::IndexPath::forRow(1, 1)), 0u);
  // The counter's label says what the button does; the toggle says its state.
  EXPECT_EQ(preview->restoreButton().screenName(), "Restore 2/3");
  EXPECT_FALSE(cell->checkmarkButton().isSelected());
}

// The "Checked" image is a disc with a tick cut out of it: the tick's short
// stroke goes down to a foot left of the middle, its long one up to the
// right; around it the disc is whole.
TEST_F(BackupScreensTest, TheCheckedImageShowsATick) {
  launch();
  auto checked = ui::Image::named("Checked");
  ASSERT_TRUE(checked && checked->bitmap());
  const cg::Image& bitmap = *checked->bitmap();
  auto alpha = [&](double x, double y) { return cg::testing::pixelAt(bitmap, x, y).a; };
  struct Point {
    double x, y;
    bool cut;
  };
  const Point points[] = {
      {8.5, 14, true},    // the short stroke
      {10.2, 15.6, true}, // the foot
      {15.5, 10, true},   // the long stroke
      {12, 6, false},     {6, 9, false}, {17, 15, false}, {12, 19.5, false},
  };
  for (const auto& p : points)
    EXPECT_EQ(alpha(p.x, p.y) < 60, p.cut) << p.x << "," << p.y << ": alpha " << int(alpha(p.x, p.y));
}

TEST_F(BackupScreensTest, RestoreAddsToFoldersOfTheSameTitleOrNewOnesKeepingDates) {
  launch();
  ns::Date old1(500000000.0), old2(500000600.0), old3(500001200.0);
  Folders folders;
  folders["Notes"] = {{old1, text("from backup")}};
  folders["Alpha"] = {{old2, text("first new")}};
  folders["Beta"] = {{old3, text("second new")}};
  auto restored = BackupRestore::restoreNotes(context(), folders, {{"Notes", {0}}, {"Alpha", {0}}, {"Beta", {0}}, {"Gone", {0}}});
  ASSERT_EQ(restored, (BackupRestore::Restored{3, 0}));
  EXPECT_EQ(folderTitles(), (std::vector<std::string>{"Alpha", "Beta", "Notes"}));
  auto inNotes = notesIn("Notes");
  ASSERT_EQ(inNotes.size(), 2u);
  EXPECT_EQ(inNotes[0], "from backup@500000000");  // on top, with the backup's date
  EXPECT_TRUE(inNotes[1].starts_with(notes::testing::kFirstNote));
  EXPECT_EQ(notesIn("Alpha"), (std::vector<std::string>{"first new@500000600"}));
  EXPECT_EQ(notesIn("Beta"), (std::vector<std::string>{"second new@500001200"}));
  EXPECT_FALSE(context().hasChanges());
}

TEST_F(BackupScreensTest, ARestoreTheStoreRefusesHalfWayLeavesStoreAndContextAsBefore) {
  launch();
  Folders folders;
  folders["Notes"] = {{ns::Date(500000000.0), text("one")}, {ns::Date(500000600.0), text("two")}};
  folders["Alpha"] = {{ns::Date(500001200.0), text("three")}};
  const std::vector<BackupRestore::Choice> all = {{"Alpha", {0}}, {"Notes", {0, 1}}};
  std::string onDisk = storeRows(storePath());
  auto foldersBefore = folderTitles();
  auto notesBefore = notesIn("Notes");
  // The second note written makes the store fail, as a full disk would.
  execOnStore(storePath(),
              "CREATE TRIGGER refuse BEFORE INSERT ON \"Note\" WHEN NEW.string = 'two' "
              "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  EXPECT_EQ(BackupRestore::restoreNotes(context(), folders, all), std::nullopt);
  EXPECT_EQ(storeRows(storePath()), onDisk);
  EXPECT_EQ(folderTitles(), foldersBefore);
  EXPECT_EQ(notesIn("Notes"), notesBefore);
  EXPECT_TRUE(context().insertedObjects().empty());

  // Nothing half-made waits in the context: the next restore adds each note once.
  execOnStore(storePath(), "DROP TRIGGER refuse;");
  EXPECT_EQ(BackupRestore::restoreNotes(context(), folders, all), (BackupRestore::Restored{3, 0}));
  EXPECT_EQ(folderTitles(), (std::vector<std::string>{"Alpha", "Notes"}));
  EXPECT_EQ(notesIn("Notes").size(), notesBefore.size() + 2);
}

TEST_F(BackupScreensTest, ARefusedRestoreFromThePreviewSaysSoAndStays) {
  launch();
  Folders folders;
  folders["Notes"] = {{ns::Date(500000000.0), text("one")}};
  auto preview = std::make_shared<SettingsBackupPreviewViewController>();
  preview->setFolders(folders);
  auto navigation = std::make_shared<ui::NavigationController>(preview);
  TXUIManager::topmostViewController()->presentViewController(navigation, false);
  Input::settle();
  execOnStore(storePath(), "CREATE TRIGGER refuse BEFORE INSERT ON \"Note\" BEGIN SELECT RAISE(ABORT, 'full'); END;");
  ASSERT_TRUE(Input::tap("1/1")) << Input::lastFailure() << screen();
  awaitRestores();
  advance(1);
  EXPECT_TRUE(shows("The notes could not be restored. Nothing was changed.")) << screen();
  EXPECT_FALSE(shows("Successfully restored")) << screen();
  EXPECT_TRUE(preview->isViewLoaded() && preview->navigationController()->presentingViewController()) << screen();
}

// The preview of a one-note backup, presented over the launched app.
std::shared_ptr<SettingsBackupPreviewViewController> presentPreviewOfOneNote() {
  Folders folders;
  folders["Notes"] = {{ns::Date(500000000.0), text("one")}};
  auto preview = std::make_shared<SettingsBackupPreviewViewController>();
  preview->setFolders(folders);
  auto navigation = std::make_shared<ui::NavigationController>(preview);
  TXUIManager::topmostViewController()->presentViewController(navigation, false);
  Input::settle();
  return preview;
}

// A checked row of the preview is tinted faintly with the screen's tint,
// the orange its buttons show, not the system's blue; an unchecked row is
// not tinted.
TEST_F(BackupScreensTest, CheckedRowsAreTintedWithTheScreensTint) {
  launch();
  Folders folders;
  folders["Notes"] = {{ns::Date(500000000.0), text("one")}, {ns::Date(500000000.0), text("two")}};
  auto preview = std::make_shared<SettingsBackupPreviewViewController>();
  preview->setFolders(folders);
  TXUIManager::topmostViewController()->presentViewController(std::make_shared<ui::NavigationController>(preview), false);
  Input::settle();
  ui::TableView& table = preview->tableView();
  auto unchecked = std::dynamic_pointer_cast<BackupNoteTableViewCell>(table.cellForRow(ui::IndexPath::forRow(1, 0)));
  auto checked = std::dynamic_pointer_cast<BackupNoteTableViewCell>(table.cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(unchecked && checked) << screen();
  unchecked->checkmarkClicked();
  ASSERT_TRUE(checked->checkmarkSelected());
  ASSERT_FALSE(unchecked->checkmarkSelected());
  auto picture = ui::ScreenPicture::capture();
  ASSERT_TRUE(picture);
  // Right of the texts, in the middle of each row.
  auto paper = [&](const ui::TableViewCell& cell) {
    ui::Rect r = cell.convertRectTo(cell.bounds(), nullptr);
    return cg::testing::pixelAt(*picture, r.maxX() - 20, r.midY());
  };
  cg::Pixel on = paper(*checked), off = paper(*unchecked);
  // Orange at 0.05 takes about 12 off the blue of a light paper and
  // almost nothing off its red; blue would do the opposite.
  EXPECT_GE(off.b - on.b, 8) << int(on.r) << "," << int(on.g) << "," << int(on.b);
  EXPECT_LE(std::abs(off.r - on.r), 3) << int(on.r) << "," << int(on.g) << "," << int(on.b);
}

// Restore pressed again before the first has ended (two clicks in one
// frame) starts no second restore: the note comes in once.
TEST_F(BackupScreensTest, RestorePressedTwiceRestoresOnce) {
  launch();
  auto preview = presentPreviewOfOneNote();
  preview->restore();
  preview->restore();
  Input::settle();
  awaitRestores();
  advance(1);
  EXPECT_TRUE(shows("Successfully restored 1 notes")) << screen();
  EXPECT_EQ(notesIn("Notes").front(), "one@500000000");
  EXPECT_EQ(notesIn("Notes").size(), 2u) << "the note restored and the first note";
}

// A restore the store refused once can be tried again from the same
// preview, and then restores.
TEST_F(BackupScreensTest, ARefusedRestoreCanBeTriedAgain) {
  launch();
  auto preview = presentPreviewOfOneNote();
  execOnStore(storePath(), "CREATE TRIGGER refuse BEFORE INSERT ON \"Note\" BEGIN SELECT RAISE(ABORT, 'full'); END;");
  ASSERT_TRUE(Input::tap("1/1")) << Input::lastFailure() << screen();
  awaitRestores();
  advance(1);
  ASSERT_TRUE(shows("The notes could not be restored. Nothing was changed.")) << screen();
  ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure() << screen();
  execOnStore(storePath(), "DROP TRIGGER refuse;");
  ASSERT_TRUE(Input::tap("1/1")) << Input::lastFailure() << screen();
  awaitRestores();
  advance(1);
  EXPECT_TRUE(shows("Successfully restored 1 notes")) << screen();
  EXPECT_EQ(notesIn("Notes").front(), "one@500000000");
}

// A restore stopped as the program ends tells no one: no error alert
// comes over the preview, and nothing was restored.
TEST_F(BackupScreensTest, ARestoreStoppedAsTheProgramEndsShowsNoAlert) {
  launch();
  auto preview = presentPreviewOfOneNote();
  BackupRestore::stopAll();
  ASSERT_TRUE(Input::tap("1/1")) << Input::lastFailure() << screen();
  advance(1);
  BackupRestore::resume();
  EXPECT_FALSE(shows("could not be restored")) << screen();
  EXPECT_FALSE(shows("Successfully restored")) << screen();
  EXPECT_EQ(notesIn("Notes").size(), 1u);
}

}  // namespace
