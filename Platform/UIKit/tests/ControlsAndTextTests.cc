#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/ProgressViews.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/SearchController.h"
#include "Platform/UIKit/Switch.h"
#include "Platform/UIKit/TableViewController.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Strings = std::vector<std::string>;
using ControlsTest = testing::InterfaceTest;

TEST_F(ControlsTest, TextViewTypingUndoAndTypingAttributes) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  root->view()->addSubview(textView);
  textView->setText("Hello");
  auto bold = Font::boldSystemFont(12);
  ns::TextAttributes typing = textView->typingAttributes();
  typing[ns::kFontAttributeName] = ns::AttributeValue(bold);
  textView->setTypingAttributes(typing);

  ASSERT_TRUE(Input::tapView(*textView));
  EXPECT_TRUE(textView->isEditing());
  Input::type(" world");
  EXPECT_EQ(textView->text(), "Hello world");
  EXPECT_EQ(textView->selectedRange(), (ns::Range{11, 0}));
  EXPECT_TRUE(textView->attributedText().attributeAtIndex(ns::kFontAttributeName, 7).as<Font>()->isBold());
  EXPECT_FALSE(textView->attributedText().attributeAtIndex(ns::kFontAttributeName, 1).as<Font>()->isBold());

  textView->setSelectedRange(ns::Range{0, 5});
  Input::type("Hi");
  EXPECT_EQ(textView->text(), "Hi world");
  Input::pressReturn();
  EXPECT_EQ(ScreenText::render(*textView),
            "TextView (editing)\n  \"Hi\"\n  \" world\"\n");

  UndoManager& undo = textView->undoManager();
  undo.undo();  // the return
  EXPECT_EQ(textView->text(), "Hi world");
  undo.undo();  // "Hi" over "Hello"
  EXPECT_EQ(textView->text(), "Hello world");
  undo.redo();
  EXPECT_EQ(textView->text(), "Hi world");
  undo.undo();
  undo.undo();
  EXPECT_EQ(textView->text(), "Hello");
  EXPECT_FALSE(undo.canUndo());
  EXPECT_TRUE(undo.canRedo());
  Input::type("!");  // a new change drops what could be redone
  EXPECT_FALSE(undo.canRedo());

  textView->selectAll();
  textView->cut();
  EXPECT_EQ(Pasteboard::general().string(), std::optional<std::string>("Hello!"));
  EXPECT_EQ(textView->text(), "");
  textView->paste();
  textView->paste();
  EXPECT_EQ(textView->text(), "Hello!Hello!");

  textView->setEditable(false);
  EXPECT_FALSE(textView->isFirstResponder());
  Input::type("x");
  EXPECT_EQ(textView->text(), "Hello!Hello!");
}

// A caret put anywhere takes the attributes of the character before it
// (at the start, of the one after it; of a selection, of its first), and
// a link or a picture there is never what is typed next.
TEST_F(ControlsTest, TextViewTypingAttributesFollowTheCaret) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  root->view()->addSubview(textView);
  ns::TextAttributes plain = textView->typingAttributes(), bold = plain, linked = plain;
  bold[ns::kFontAttributeName] = ns::AttributeValue(Font::boldSystemFont(12));
  linked[ns::kLinkAttributeName] = ns::AttributeValue("https://example.com");
  linked[ns::kUnderlineStyleAttributeName] = ns::AttributeValue(1);
  ns::AttributedString text("ab", bold);
  text.append(ns::AttributedString("cd", plain));
  text.append(ns::AttributedString("ef", linked));
  textView->setAttributedText(text);
  struct Case {
    ns::Range selection;
    bool bold, underlined;
  };
  const Case cases[] = {{{0, 0}, true, false}, {{1, 0}, true, false}, {{3, 0}, false, false},
                        {{2, 3}, false, false}, {{6, 0}, false, true}, {{2, 0}, true, false}};
  for (const Case& c : cases) {
    textView->setSelectedRange(c.selection);
    const ns::TextAttributes& typing = textView->typingAttributes();
    SCOPED_TRACE(c.selection.location);
    EXPECT_EQ(typing.at(ns::kFontAttributeName).as<Font>()->isBold(), c.bold);
    EXPECT_EQ(typing.count(ns::kUnderlineStyleAttributeName) == 1, c.underlined);
    EXPECT_EQ(typing.count(ns::kLinkAttributeName), 0u);
  }
}

// A text longer than its view: while it is typed into, the view scrolls so
// that the caret stands above the bottom inset (the keyboard), and the
// screen prints the lines in sight with how many lie above and below; a
// tap on a line's text puts the caret at its end.
TEST_F(ControlsTest, ATextViewShowsTheLinesAroundTheCaret) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  textView->setFont(Font::systemFont(17));
  root->view()->addSubview(textView);
  std::string text;
  for (int i = 1; i <= 60; ++i) text += (i > 1 ? "\n" : "") + std::string("Item ") + std::to_string(i) + ".";
  textView->setText(text);
  root->view()->layoutIfNeeded();
  std::string shown = ScreenText::render(*textView);
  EXPECT_EQ(shown.rfind("TextView\n  \"Item 1.\"\n", 0), 0u) << shown;
  EXPECT_NE(shown.find(" lines below"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Item 60."), std::string::npos) << shown;

  ASSERT_TRUE(Input::tap("Item 3."));
  EXPECT_EQ(textView->selectedRange(), (ns::Range{std::string("Item 1.\nItem 2.\nItem 3.").size(), 0}));
  textView->setBottomInsets(150);  // a keyboard over the bottom half
  textView->setSelectedRange(ns::Range{text.size(), 0});
  Input::type("!");
  root->view()->layoutIfNeeded();
  EXPECT_GT(textView->contentOffset().y, 0);
  shown = ScreenText::render(*textView);
  EXPECT_NE(shown.find("\"Item 60.!\""), std::string::npos) << shown;
  EXPECT_NE(shown.find(" lines above"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("lines below"), std::string::npos) << shown;
  // The last line shows above the inset, the first lines not at all.
  EXPECT_EQ(shown.find("\"Item 1.\""), std::string::npos) << shown;
  int printed = 0;
  for (size_t at = 0; (at = shown.find("\n  \"Item", at)) != std::string::npos; ++at) ++printed;
  EXPECT_GE(printed, 4);
  EXPECT_LE(printed, 8) << "only what lies above the keyboard: " << shown;
}

// The empty line after a final line break, where the caret stands once
// return is pressed at the end, is on screen when it is in sight, and
// counted below when it is not.

// A line is tapped by its text also when the text asked for ends in spaces
// the line lacks (a typed command keeps them, a printed line does not
// show them). Spaces alone name only a line of just those spaces, not any
// empty or blank line.
TEST_F(ControlsTest, ALineIsTappedByItsTextLessTheSpacesAtItsEnd) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  textView->setFont(Font::systemFont(17));
  root->view()->addSubview(textView);
  const std::string text = "Lundi,\n\n  \nMardi \t\nMercredi";
  textView->setText(text);
  root->view()->layoutIfNeeded();
  struct Case {
    const char* tapped;
    std::optional<size_t> caret;  // where the tap leaves the caret; none: nothing shows the text
  };
  const Case cases[] = {
      {"Lundi, ", 6},
      {"Lundi,\t ", 6},
      {"Mardi", 18},   // the line's own spaces at its end are not needed
      {"Mardi ", 18},  // nor matched one for one
      {"  ", 10},      // the blank line itself
      {" ", std::nullopt},
      {"\t", std::nullopt},
      {"Lund", std::nullopt},
  };
  for (const Case& c : cases) {
    textView->setSelectedRange(ns::Range{0, 0});
    EXPECT_EQ(textView->matchesText(c.tapped), c.caret.has_value()) << '"' << c.tapped << '"';
    if (!c.caret) continue;
    ASSERT_TRUE(Input::tap(c.tapped)) << '"' << c.tapped << "\": " << Input::lastFailure();
    EXPECT_EQ(textView->selectedRange(), (ns::Range{*c.caret, 0})) << '"' << c.tapped << '"';
  }
  // A line that is the text itself comes before an earlier one that is it
  // but for its spaces.
  textView->setText("Mardi \nMardi");
  root->view()->layoutIfNeeded();
  textView->setSelectedRange(ns::Range{0, 0});
  ASSERT_TRUE(Input::tap("Mardi")) << Input::lastFailure();
  EXPECT_EQ(textView->selectedRange(), (ns::Range{12, 0}));
}
TEST_F(ControlsTest, TheEmptyLineAfterAFinalBreakShowsWhereItIs) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  textView->setFont(Font::systemFont(17));
  root->view()->addSubview(textView);
  textView->setText("abc\n");
  root->view()->layoutIfNeeded();
  EXPECT_EQ(ScreenText::render(*textView), "TextView\n  \"abc\"\n  \"\"\n");

  std::string text;
  for (int i = 1; i <= 60; ++i) text += "Item " + std::to_string(i) + ".\n";
  textView->setText(text);
  root->view()->layoutIfNeeded();
  std::string shown = ScreenText::render(*textView);
  EXPECT_EQ(shown.find("\n  \"\""), std::string::npos) << shown;
  const size_t below = shown.find(" lines below");
  ASSERT_NE(below, std::string::npos) << shown;
  int printed = 0;
  for (size_t at = 0; (at = shown.find("\n  \"Item", at)) != std::string::npos; ++at) ++printed;
  const size_t count = shown.rfind("\n  ", below) + 3;
  EXPECT_EQ(std::stoi(shown.substr(count, below - count)), 61 - printed) << "the empty last line among them: " << shown;
}

// A label the text view carries in its inset above the text (a note's
// date) is printed before the text while a person can see it: not while
// it is hidden or faded out.
TEST_F(ControlsTest, ATextViewTellsTheLabelItCarriesOnlyWhileItShows) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  textView->setFont(Font::systemFont(17));
  textView->setTextContainerInset({40, 0, 8, 0});
  root->view()->addSubview(textView);
  auto date = std::make_shared<Label>();
  date->setText("14 December 2026 at 10:05");
  date->setFrame(Rect(0, 8, 390, 24));
  textView->addSubview(date);
  textView->setText("Groceries");
  root->view()->layoutIfNeeded();
  struct Case {
    bool hidden;
    double alpha;
    std::string shown;
  };
  for (const Case& c : {Case{false, 1, "\"14 December 2026 at 10:05\"\nTextView\n  \"Groceries\""},
                        Case{true, 1, "TextView\n  \"Groceries\""},
                        Case{false, 0, "TextView\n  \"Groceries\""}}) {
    date->setHidden(c.hidden);
    date->setAlpha(c.alpha);
    EXPECT_EQ(textView->screenText(), c.shown) << "hidden " << c.hidden << ", alpha " << c.alpha;
  }
}

// The label is told while any of it lies within the view's bounds: not
// once scrolled up to or past their top, nor at or past their bottom (a
// view of no height yet has none); nor while faded to a hundredth. Other
// views carried beside it (a picture) tell nothing.
TEST_F(ControlsTest, ATextViewTellsTheLabelItCarriesOnlyWhileItIsInSight) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  textView->setFont(Font::systemFont(17));
  textView->setTextContainerInset({40, 0, 8, 0});
  root->view()->addSubview(textView);
  textView->addSubview(View::make(Rect(0, 0, 30, 30)));
  auto date = std::make_shared<Label>();
  date->setText("14 December 2026");
  textView->addSubview(date);
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "Item " + std::to_string(i) + "\n";
  textView->setText(text);
  root->view()->layoutIfNeeded();
  struct Case {
    const char* what;
    double viewHeight, offset, labelTop, alpha;
    bool told;
  };
  for (const Case& c : {Case{"in sight", 300, 0, 8, 1, true},
                        Case{"its bottom at the top of the bounds", 300, 32, 8, 1, false},
                        Case{"a point of it below the top of the bounds", 300, 31, 8, 1, true},
                        Case{"its top at the bottom of the bounds", 300, 0, 300, 1, false},
                        Case{"a point of it above the bottom of the bounds", 300, 0, 299, 1, true},
                        Case{"a view of no height yet", 0, 0, 8, 1, true},
                        Case{"below a view a point high", 1, 0, 1, 1, false},
                        Case{"faded to a hundredth", 300, 0, 8, 0.01, false}}) {
    SCOPED_TRACE(c.what);
    textView->setFrame(Rect(0, 100, 390, c.viewHeight));
    textView->setContentOffset({0, c.offset});
    date->setFrame(Rect(0, c.labelTop, 390, 24));
    date->setAlpha(c.alpha);
    const std::string shown = textView->screenText();
    EXPECT_EQ(shown.rfind("\"14 December 2026\"\nTextView", 0) == 0, c.told) << shown.substr(0, 80);
    EXPECT_NE(shown.find("TextView"), std::string::npos);
  }
}

// One paragraph far longer than the view, as a long paste leaves it: the
// screen prints the laid-out lines in sight, not the whole paragraph, and
// marks where it goes on.
TEST_F(ControlsTest, ALongParagraphPrintsOnlyItsLaidOutLinesInSight) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto textView = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  textView->setFont(Font::systemFont(17));
  root->view()->addSubview(textView);
  std::string paragraph = "Start";
  for (int i = 0; i < 20000; ++i) paragraph += " word" + std::to_string(i);
  paragraph += " End";
  textView->setText("Title\n" + paragraph);
  root->view()->layoutIfNeeded();
  std::string shown = ScreenText::render(*textView);
  EXPECT_EQ(shown.rfind("TextView\n  \"Title\"\n  \"Start word0 ", 0), 0u) << shown.substr(0, 400);
  EXPECT_LT(shown.size(), 2000u) << "about a screenful, not the paragraph";
  EXPECT_NE(shown.find("...\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find(" End"), std::string::npos) << shown;
  // Each printed line is one laid-out line: none wider than the view.
  std::istringstream printed(shown);
  int lines = 0;
  for (std::string line; std::getline(printed, line); ++lines) EXPECT_LT(line.size(), 80u) << line;
  EXPECT_GE(lines, 8);

  // At the end of the paragraph, what lies above is marked as well.
  textView->setBottomInsets(150);
  ASSERT_TRUE(textView->becomeFirstResponder());
  textView->setSelectedRange(ns::Range{textView->attributedText().length(), 0});
  Input::type("!");
  root->view()->layoutIfNeeded();
  shown = ScreenText::render(*textView);
  EXPECT_NE(shown.find(" End!\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"...word"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 line above"), std::string::npos) << shown;
  EXPECT_LT(shown.size(), 2000u);
}

class SettingsFixture : public TableViewController {
 public:
  std::shared_ptr<Switch> lock = std::make_shared<Switch>();
  Strings log;
  void viewDidLoad() override {
    auto cell = std::make_shared<TableViewCell>();
    cell->textLabel().setText("Require Passcode");
    cell->setAccessoryView(lock);
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    lock->addTarget(this, [this](Control& c) { log.push_back(static_cast<Switch&>(c).isOn() ? "on" : "off"); },
                    kControlEventValueChanged);
    setStaticSections({{"", "", {cell}}});
  }
};

TEST_F(ControlsTest, SwitchesInRowsAndValueControls) {
  auto settings = std::make_shared<SettingsFixture>();
  show(settings);
  ASSERT_TRUE(Input::toggle("Require Passcode")) << Input::lastFailure();
  EXPECT_EQ(settings->log, Strings{"on"});
  EXPECT_NE(ScreenText::render().find("\"Require Passcode\" Switch[on]"), std::string::npos) << ScreenText::render();
  settings->lock->setEnabled(false);
  EXPECT_FALSE(Input::toggle("Require Passcode"));

  DatePicker picker;
  picker.setMinimumDate(ns::Clock::now());
  picker.setDate(ns::Clock::now().addingTimeInterval(-60));
  EXPECT_EQ(picker.date(), ns::Clock::now());  // clamped to the minimum
  ProgressView progress;
  progress.setProgress(1.5f);
  EXPECT_EQ(progress.progress(), 1.0f);
  ActivityIndicatorView spinner;
  EXPECT_TRUE(spinner.isHidden());
  spinner.startAnimating();
  EXPECT_FALSE(spinner.isHidden());
  spinner.stopAnimating();
  EXPECT_TRUE(spinner.isHidden());
}

class ResultsFixture : public ViewController, public SearchResultsUpdating {
 public:
  Strings queries;
  void updateSearchResults(SearchController& search) override { queries.push_back(search.searchBar().text()); }
};

TEST_F(ControlsTest, SearchControllerUpdatesItsResultsAsTheTextChanges) {
  auto list = std::make_shared<TableViewController>();
  auto results = std::make_shared<ResultsFixture>();
  auto search = SearchController::make(results);
  search->setSearchResultsUpdater(results);
  search->setPresentingContext(list);
  list->setDefinesPresentationContext(true);
  show(list);
  list->tableView().setTableHeaderView(search->searchBarShared());

  ASSERT_TRUE(Input::tap("Search")) << Input::lastFailure();
  EXPECT_TRUE(search->isActive());
  EXPECT_EQ(list->presentedViewController(), search);
  Input::type("ab");
  Input::deleteBackward();
  EXPECT_EQ(results->queries, (Strings{"", "ab", "a"}));
  ASSERT_TRUE(Input::tap("Cancel")) << Input::lastFailure();
  EXPECT_FALSE(search->isActive());
  EXPECT_EQ(search->searchBar().text(), "");
  EXPECT_EQ(list->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace ui
