// The move picker on a real store: the checkmark on the note's folder,
// moving to the top of another folder, closing without change.
#include <gtest/gtest.h>

#include <algorithm>

#include "Notes/MoveNoteViewController.h"
#include "Notes/tests/NotesTestStore.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using notes::testing::StoreStack;
using notes::testing::titlesOf;
using Strings = std::vector<std::string>;

// Stands in for the notes list: presents the picker and offers "doneMove:".
class Presenter : public ui::ViewController {
 public:
  // Counts runs of the unwind action, so a test can tell that one tap on a row closes the picker
  // exactly once.
  int unwinds = 0;
  Presenter() {
    registerUnwindAction("doneMove:", [this](ui::StoryboardSegue& segue) {
      ++unwinds;
      // The presenter does the closing: the picker arrives as the segue's source and is dismissed
      // here, which is why the tests then find no presented controller.
      segue.sourceViewController()->dismissViewController(true);
    });
  }
};

// Each test gets a store file with two saved folders and a storyboard whose initial scene is the
// presenter. Tests change data through the context of stack_ and check the result through a second
// stack on the same file.
class MovePickerTest : public ui::testing::InterfaceTest {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<StoreStack>(storePath());
    auto& ctx = *stack_->context;
    work_ = NTData::insertNewFolderAtIndex(ctx, 0);
    work_->setTitle("Work");
    home_ = NTData::insertNewFolderAtIndex(ctx, 1);
    home_->setTitle("Home");
    // Each note goes in at index 0, so the last title ends up on top: Home reads Bread, Milk, and
    // Work below reads Report, Budget, Plan.
    for (const char* title : {"Milk", "Bread"}) {
      auto note = NTData::insertNewNoteAtIndex(ctx, 0, home_);
      ns::AttributedString text(title);
      note->setText(&text);
    }
    for (const char* title : {"Plan", "Budget", "Report"}) {
      auto note = NTData::insertNewNoteAtIndex(ctx, 0, work_);
      ns::AttributedString text(title);
      note->setText(&text);
    }
    // Saved before any test runs, so that a later hasChanges() reflects only what the picker did.
    ASSERT_TRUE(NTData::saveContext(ctx));

    auto board = ui::Storyboard::named("Main");
    board->registerScene("Presenter", [] { return std::make_shared<Presenter>(); }, true);
    board->registerScene("MoveNoteViewController", [] { return std::make_shared<MoveNoteViewController>(); });
    // The unwind's name must match the action Presenter registers, or a tap on a folder would not
    // reach it.
    board->registerSegue("MoveNoteViewController", {"selected", ui::SegueKind::Unwind, "doneMove:"});
    presenter_ = std::static_pointer_cast<Presenter>(board->instantiateInitialViewController());
    show(presenter_);
  }

  std::string storePath() { return device().device().documentsDirectory() + "/Notes.sqlite"; }

  std::shared_ptr<MoveNoteViewController> present(const std::shared_ptr<NTNote>& note) {
    auto picker = std::static_pointer_cast<MoveNoteViewController>(
        ui::Storyboard::named("Main")->instantiateViewController("MoveNoteViewController"));
    picker->setNote(note);
    presenter_->presentViewController(std::make_shared<ui::NavigationController>(picker), true);
    ui::Input::settle();
    window_->layoutIfNeeded();
    return picker;
  }

  // Gives the first note with that title, or null if the folder has none; the titles made in SetUp
  // are unique within their folder.
  std::shared_ptr<NTNote> note(const std::shared_ptr<NTFolder>& folder, const std::string& title) {
    for (const auto& n : NTData::fetchSortedNotesInFolder(*stack_->context, folder))
      if (n->title() == title) return n;
    return nullptr;
  }

  // What a relaunch reads from the file.
  Strings savedTitles(const std::string& folder) {
    // A separate stack sees only what was written to the file, so a move left unsaved in the first
    // context would fail the test.
    StoreStack second(storePath());
    return titlesOf(NTData::fetchSortedNotesInFolder(*second.context, NTData::folderNamed(*second.context, folder)));
  }

  // Declared first and so destroyed last: the presenter and the folders are released before the
  // stack they came from.
  std::unique_ptr<StoreStack> stack_;
  std::shared_ptr<NTFolder> work_, home_;
  std::shared_ptr<Presenter> presenter_;
};

TEST_F(MovePickerTest, ListsFoldersWithTheirCountsAndMarksTheNotesFolder) {
  present(note(home_, "Milk"));
  std::string screen = ui::ScreenText::render();
  EXPECT_NE(screen.find("\"Move Note\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("Milk"), std::string::npos) << screen;  // the prompt
  // The newline right after the count shows that Work has no checkmark.
  EXPECT_NE(screen.find("\"Work\" \"3\"\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\"Home\" \"2\" ✓"), std::string::npos) << screen;
}

TEST_F(MovePickerTest, TappingAnotherFolderMovesTheNoteToItsTopAndCloses) {
  present(note(work_, "Budget"));
  ASSERT_TRUE(ui::Input::tap("Home")) << ui::Input::lastFailure();
  EXPECT_EQ(presenter_->unwinds, 1);
  EXPECT_FALSE(presenter_->presentedViewController());
  EXPECT_EQ(savedTitles("Home"), (Strings{"Budget", "Bread", "Milk"}));
  EXPECT_EQ(savedTitles("Work"), (Strings{"Report", "Plan"}));
  // Both folders' orders stay dense.
  StoreStack second(storePath());
  for (const char* folder : {"Home", "Work"}) {
    auto notes = NTData::fetchSortedNotesInFolder(*second.context, NTData::folderNamed(*second.context, folder));
    // Positions must run from 0 without gaps: 0, 1, 2 in Home, which gained a note, and 0, 1 in
    // Work, which lost its middle one.
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i]->displayOrder(), int(i)) << folder;
  }
}

TEST_F(MovePickerTest, TappingTheCurrentFolderClosesWithoutChange) {
  present(note(work_, "Budget"));
  ASSERT_TRUE(ui::Input::tap("Work")) << ui::Input::lastFailure();
  EXPECT_EQ(presenter_->unwinds, 1);
  EXPECT_FALSE(presenter_->presentedViewController());
  EXPECT_FALSE(stack_->context->hasChanges());
  // Budget stays second; a move to the top of its own folder would have given Budget, Report,
  // Plan.
  EXPECT_EQ(savedTitles("Work"), (Strings{"Report", "Budget", "Plan"}));
}

// The folders come in the user's own order, which is neither their names'
// order nor the order they were made in.
TEST_F(MovePickerTest, ListsTheFoldersInTheUsersOrder) {
  auto& ctx = *stack_->context;
  auto archive = NTData::insertNewFolderAtIndex(ctx, 2);
  archive->setTitle("Archive");
  // Work, Home, Archive becomes Home, Work, Archive, while order by name would be Archive, Home,
  // Work.
  NTData::moveFolder(ctx, home_, 0);
  ASSERT_TRUE(NTData::saveContext(ctx));
  present(note(work_, "Plan"));
  std::string screen = ui::ScreenText::render();
  std::vector<size_t> rows;
  for (const char* row : {"\"Home\" \"2\"", "\"Work\" \"3\" ✓", "\"Archive\" \"0\""}) {
    rows.push_back(screen.find(row));
    // Checked before the order is, because npos is the largest value: a missing last row would
    // still count as sorted.
    ASSERT_NE(rows.back(), std::string::npos) << row << "\n" << screen;
  }
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << screen;
}

}  // namespace
