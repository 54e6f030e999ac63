// The keys of a hardware keyboard in a focused text view: the arrows move
// its cursor by characters and lines, paste brings what was copied
// elsewhere, and with nothing focused no key does anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Arrow = HardwareKeyboard::Arrow;

class HardwareKeyboardTest : public testing::InterfaceTest {
 protected:
  HardwareKeyboardTest() {
    auto root = std::make_shared<ViewController>();
    show(root);
    text_ = std::make_shared<TextView>(Rect(0, 100, 390, 300));
    root->view()->addSubview(text_);
  }
  std::shared_ptr<TextView> text_;
};

TEST_F(HardwareKeyboardTest, ArrowsMoveTheCursorByCharactersAndLines) {
  struct Case {
    const char* text;
    ns::Range from;
    Arrow arrow;
    size_t to;
  };
  // "😀" is two UTF-16 units and moves as one character.
  const Case cases[] = {
      {"abc", {1, 0}, Arrow::Left, 0},
      {"abc", {0, 0}, Arrow::Left, 0},
      {"abc", {1, 0}, Arrow::Right, 2},
      {"abc", {3, 0}, Arrow::Right, 3},
      {"a\xF0\x9F\x98\x80" "b", {1, 0}, Arrow::Right, 3},
      {"a\xF0\x9F\x98\x80" "b", {3, 0}, Arrow::Left, 1},
      {"abc", {1, 2}, Arrow::Left, 1},   // a selection collapses to its start
      {"abc", {0, 2}, Arrow::Right, 2},  // ... or its end
      {"ab\ncdef\ng", {5, 0}, Arrow::Up, 2},     // the same column, where the line is shorter: its end
      {"ab\ncdef\ng", {4, 0}, Arrow::Up, 1},
      {"ab\ncdef\ng", {1, 0}, Arrow::Up, 0},     // the first line: to the start
      {"ab\ncdef\ng", {1, 0}, Arrow::Down, 4},
      {"ab\ncdef\ng", {6, 0}, Arrow::Down, 9},   // the last line is shorter
      {"ab\ncdef\ng", {9, 0}, Arrow::Down, 9},   // the last line: to the end
  };
  ASSERT_TRUE(text_->becomeFirstResponder());
  for (const auto& c : cases) {
    text_->setText(c.text);
    text_->setSelectedRange(c.from);
    HardwareKeyboard::arrow(c.arrow);
    EXPECT_EQ(text_->selectedRange().location, c.to) << c.text << " from " << c.from.location;
    EXPECT_EQ(text_->selectedRange().length, 0u);
  }
}

// A character a person sees as one, between "a" and "b": the caret steps
// over it whole, and no selected range set from any unit ends inside it,
// so what is typed next never splits it.
TEST_F(HardwareKeyboardTest, NoCaretOrSelectionEndFallsInsideAComposedCharacter) {
  struct Case {
    const char* what;
    const char* character;
    size_t units;
  };
  const Case cases[] = {
      {"emoji", "\xF0\x9F\x98\x80", 2},
      {"letter with combining acute", "e\xCC\x81", 2},
      {"thumbs up with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4},
      {"family joined by ZWJ", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 8},
      {"flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 4},
  };
  ASSERT_TRUE(text_->becomeFirstResponder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    text_->setText(std::string("a") + c.character + "b");
    const size_t n = c.units;
    const std::vector<size_t> boundaries = {0, 1, 1 + n, 2 + n};
    auto atOrBefore = [&](size_t i) { return *std::prev(std::upper_bound(boundaries.begin(), boundaries.end(), i)); };
    auto atOrAfter = [&](size_t i) { return *std::lower_bound(boundaries.begin(), boundaries.end(), i); };
    for (size_t i = 0; i <= n + 2; ++i) {
      text_->setSelectedRange(ns::Range{i, 0});
      EXPECT_EQ(text_->selectedRange(), (ns::Range{atOrBefore(i), 0})) << "caret at " << i;
      if (i == n + 2) continue;
      text_->setSelectedRange(ns::Range{i, 1});
      size_t start = atOrBefore(i);
      EXPECT_EQ(text_->selectedRange(), (ns::Range{start, atOrAfter(i + 1) - start})) << "one unit from " << i;
    }
    text_->setSelectedRange(ns::Range{0, 0});
    for (size_t b : {size_t{1}, 1 + n, 2 + n}) {
      HardwareKeyboard::arrow(Arrow::Right);
      EXPECT_EQ(text_->selectedRange(), (ns::Range{b, 0}));
    }
    for (size_t b : {1 + n, size_t{1}, size_t{0}}) {
      HardwareKeyboard::arrow(Arrow::Left);
      EXPECT_EQ(text_->selectedRange(), (ns::Range{b, 0}));
    }
    // Typed after two steps back from the end: before the character, whole.
    text_->setSelectedRange(ns::Range{2 + n, 0});
    HardwareKeyboard::arrow(Arrow::Left);
    HardwareKeyboard::arrow(Arrow::Left);
    HardwareKeyboard::type("x");
    EXPECT_EQ(text_->text(), std::string("ax") + c.character + "b");
  }
}

TEST_F(HardwareKeyboardTest, KeysEditTheFocusedTextAndPasteBringsTheCopiedText) {
  EXPECT_FALSE(HardwareKeyboard::type("lost"));
  EXPECT_FALSE(HardwareKeyboard::paste("lost"));
  ASSERT_TRUE(text_->becomeFirstResponder());
  ASSERT_TRUE(HardwareKeyboard::type("Milk"));
  ASSERT_TRUE(HardwareKeyboard::enter());
  ASSERT_TRUE(HardwareKeyboard::paste("eggs"));
  ASSERT_TRUE(HardwareKeyboard::arrow(Arrow::Up));
  ASSERT_TRUE(HardwareKeyboard::backspace());
  EXPECT_EQ(text_->text(), "Mil\neggs");
  EXPECT_EQ(Pasteboard::general().string(), "eggs");
}

// Typing on the keyboard is undone as in a desktop's editor: a step runs
// up to where a word begins after a space or line break, or up to a
// pause, a moved caret or another change; text typed over a selection
// takes it back with its first step; a run of Backspaces is a step of its
// own, ended alike. Each key is still its own change.
TEST_F(HardwareKeyboardTest, TypingIsUndoneAWordAPauseOrAMovedCaretAtATime) {
  // The keys, a character at a time: "|" a pause of `pause` seconds, "<"
  // and ">" the arrows, "~" Backspace, "^" Return, "*" Ctrl+B.
  struct Case {
    const char* before;  // the text, all of it selected, typing starts over
    const char* keys;
    double pause;
    std::vector<const char*> undone;  // the text after each Ctrl+Z
  };
  const double pause = TextView::kTypingPause;
  const Case cases[] = {
      {"", "Meeting at noon", 0, {"Meeting at ", "Meeting ", ""}},
      {"", "a  b", 0, {"a  ", ""}},
      {"", "noo|n", pause, {"noo", ""}},
      {"", "noo|n", pause - 0.1, {""}},
      {"", "ab<>c", 0, {"ab", ""}},
      {"", "ab~c", 0, {"a", "ab", ""}},
      {"", "abcd~~~", 0, {"abcd", ""}},               // a run of Backspaces: one step
      {"", "abcd~|~", pause, {"abc", "abcd", ""}},    // ... ended by a pause
      {"", "abcd~<>~", 0, {"abc", "abcd", ""}},       // ... or a moved caret
      {"", "one^two", 0, {"one\n", ""}},
      {"", "ab*c", 0, {"ab", ""}},
      {"old text", "new one", 0, {"new ", "old text"}},
  };
  ASSERT_TRUE(text_->becomeFirstResponder());
  text_->setAllowsEditingTextAttributes(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.keys);
    text_->setText(c.before);
    text_->undoManager().removeAllActions();
    text_->setSelectedRange({0, text_->attributedText().length()});
    std::string typed;
    size_t changes = 0;
    ns::NotificationCenter::defaultCenter().addObserver(
        this, [&](const ns::Notification&) { ++changes; }, kTextViewTextDidChangeNotification, nullptr);
    size_t keys = 0;
    for (const char* k = c.keys; *k; ++k) {
      switch (*k) {
        case '|': ns::Clock::advance(c.pause); break;
        case '<': ASSERT_TRUE(HardwareKeyboard::arrow(Arrow::Left)); break;
        case '>': ASSERT_TRUE(HardwareKeyboard::arrow(Arrow::Right)); break;
        case '~': ASSERT_TRUE(HardwareKeyboard::backspace()); ++keys; break;
        case '^': ASSERT_TRUE(HardwareKeyboard::enter()); ++keys; break;
        case '*': ASSERT_TRUE(HardwareKeyboard::style(HardwareKeyboard::Style::Bold)); break;
        default: ASSERT_TRUE(HardwareKeyboard::type(std::string(1, *k))); ++keys; break;
      }
    }
    ns::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(changes, keys) << "each key a change";
    const std::string full = text_->text();
    for (const char* undone : c.undone) {
      ASSERT_TRUE(HardwareKeyboard::undo());
      EXPECT_EQ(text_->text(), undone);
    }
    EXPECT_FALSE(text_->undoManager().canUndo());
    // Redone step by step, to what was typed.
    for (size_t i = 0; i < c.undone.size(); ++i) ASSERT_TRUE(HardwareKeyboard::redo());
    EXPECT_EQ(text_->text(), full);
  }
}

// A key that types nothing (a dead key) leaves the text, its selection
// and the undo steps as they were, and tells of no change.
TEST_F(HardwareKeyboardTest, AKeyThatTypesNothingChangesNothing) {
  ASSERT_TRUE(text_->becomeFirstResponder());
  for (const ns::Range selection : {ns::Range{0, 9}, ns::Range{4, 0}}) {
    SCOPED_TRACE(selection.length);
    text_->setText("Groceries");
    text_->undoManager().removeAllActions();
    text_->setSelectedRange(selection);
    size_t changes = 0;
    ns::NotificationCenter::defaultCenter().addObserver(
        this, [&](const ns::Notification&) { ++changes; }, kTextViewTextDidChangeNotification, nullptr);
    ASSERT_TRUE(HardwareKeyboard::type(""));
    ns::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(text_->text(), "Groceries");
    EXPECT_EQ(text_->selectedRange(), selection);
    EXPECT_EQ(changes, 0u);
    EXPECT_FALSE(text_->undoManager().canUndo());
  }
}

// Ctrl+B, Ctrl+I and Ctrl+U in a text view that allows editing text
// attributes: over the selection (on unless its first character has the
// style already, then off for all of it), as one undo step with the
// selection kept; with nothing selected, for what is typed next.
TEST_F(HardwareKeyboardTest, StyleKeysFormatTheSelectionOrWhatIsTypedNext) {
  using Style = HardwareKeyboard::Style;
  auto fontAt = [&](size_t i) { return text_->attributedText().attributeAtIndex(ns::kFontAttributeName, i).as<Font>(); };
  auto boldAt = [&](size_t i) { return fontAt(i) && fontAt(i)->isBold(); };
  auto italicAt = [&](size_t i) { return fontAt(i) && fontAt(i)->isItalic(); };
  auto underlinedAt = [&](size_t i) {
    return text_->attributedText().attributeAtIndex(ns::kUnderlineStyleAttributeName, i).boolValue();
  };
  ASSERT_TRUE(text_->becomeFirstResponder());
  text_->setText("Call Ann now");
  text_->setSelectedRange({5, 3});
  EXPECT_FALSE(HardwareKeyboard::style(Style::Bold)) << "a view that does not allow editing attributes";
  EXPECT_FALSE(boldAt(5));
  text_->setAllowsEditingTextAttributes(true);

  struct Case {
    Style style;
    std::function<bool(size_t)> has;
  };
  const Case cases[] = {{Style::Bold, boldAt}, {Style::Italic, italicAt}, {Style::Underline, underlinedAt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.style));
    text_->setText("Call Ann now");
    text_->setSelectedRange({5, 3});
    ASSERT_TRUE(HardwareKeyboard::style(c.style));
    EXPECT_TRUE(c.has(5) && c.has(7));
    EXPECT_FALSE(c.has(4) || c.has(8));
    EXPECT_EQ(text_->selectedRange(), (ns::Range{5, 3}));
    EXPECT_EQ(text_->text(), "Call Ann now");
    // A selection that starts styled is made plain, all of it.
    text_->setSelectedRange({5, 7});
    ASSERT_TRUE(HardwareKeyboard::style(c.style));
    EXPECT_FALSE(c.has(5) || c.has(9));
    // One undo step a key: the first styling comes back.
    text_->undoManager().undo();
    EXPECT_TRUE(c.has(5) && !c.has(9));
    // Nothing selected: what is typed next takes the style.
    text_->setSelectedRange({12, 0});
    ASSERT_TRUE(HardwareKeyboard::style(c.style));
    ASSERT_TRUE(HardwareKeyboard::type("!"));
    EXPECT_TRUE(c.has(12)) << "what is typed next";
    EXPECT_FALSE(c.has(11));
  }
}

// Tab and Shift+Tab go round an alert's fields as through a desktop's form;
// the screen under the alert keeps its field out of reach, and a text view
// has no fields to go to.
TEST_F(HardwareKeyboardTest, TabAndShiftTabGoRoundTheFieldsInFront) {
  auto behind = std::make_shared<TextField>(Rect(0, 50, 390, 40));
  text_->superview()->addSubview(behind);
  ASSERT_TRUE(text_->becomeFirstResponder());
  EXPECT_FALSE(HardwareKeyboard::tab(false));

  auto alert = AlertController::make("Pet", "", AlertControllerStyle::Alert);
  alert->addTextField([](TextField& f) { f.setPlaceholder("Question"); });
  alert->addTextField([](TextField& f) { f.setPlaceholder("Answer"); });
  window_->rootViewController()->presentViewController(alert, true);
  Input::settle();
  const auto& fields = alert->textFields();
  ASSERT_TRUE(fields[0]->isFirstResponder());
  ASSERT_TRUE(HardwareKeyboard::type("Pet?"));
  ASSERT_TRUE(HardwareKeyboard::tab(false));
  ASSERT_TRUE(HardwareKeyboard::type("Rex"));
  EXPECT_EQ(fields[0]->text(), "Pet?");
  EXPECT_EQ(fields[1]->text(), "Rex");
  ASSERT_TRUE(HardwareKeyboard::tab(true));
  EXPECT_TRUE(fields[0]->isFirstResponder());
  ASSERT_TRUE(HardwareKeyboard::tab(true));  // round from the first to the last
  EXPECT_TRUE(fields[1]->isFirstResponder());
  ASSERT_TRUE(HardwareKeyboard::tab(false));
  EXPECT_TRUE(fields[0]->isFirstResponder());
  EXPECT_FALSE(behind->isFirstResponder());
}

// A click in the text, as every editor takes it: the cursor goes to the
// place between characters nearest the pointer on the line under it.
TEST_F(HardwareKeyboardTest, ATapPutsTheCursorAtTheNearestPlaceBetweenCharacters) {
  // The text starts 5 points in (the line's padding) and 8 down (the inset).
  const Font& font = *text_->font();
  auto x = [&](const std::string& before) { return 5 + sizeOfText(before, font).width; };
  const double line = sizeOfText("M", font).height;
  const double first = 8 + line / 2, second = 8 + line * 1.5;
  struct Case {
    const char* text;
    Point at;
    size_t cursor;
  };
  const std::string smiley = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const Case cases[] = {
      {"Milk and eggs\nbread", {x("Milk") + 1, first}, 4},
      {"Milk and eggs\nbread", {x("Milk and") - 1, first}, 8},
      {"Milk and eggs\nbread", {0, first}, 0},
      {"Milk and eggs\nbread", {380, first}, 13},  // right of the line: its end, before the break
      {"Milk and eggs\nbread", {x("br") + 1, second}, 16},
      {"Milk and eggs\nbread", {30, 250}, 19},     // below the text: its end
      {"a\xF0\x9F\x98\x80" "b", {x("a") + 1, first}, 1},
      {"a\xF0\x9F\x98\x80" "b", {x("a" + smiley) - 1, first}, 3},
  };
  for (const auto& c : cases) {
    text_->setText(c.text);
    text_->layoutIfNeeded();
    ASSERT_TRUE(Input::tapView(*text_, c.at));
    EXPECT_EQ(text_->selectedRange().location, c.cursor) << c.text << " at " << c.at.x << ", " << c.at.y;
    EXPECT_EQ(text_->selectedRange().length, 0u);
  }
  // Across a character beyond U+FFFF the cursor never lands between its halves.
  text_->setText("a" + smiley + "b");
  for (double at = 0; at < x("a" + smiley + "b") + 5; at += 1) {
    ASSERT_TRUE(Input::tapView(*text_, {at, first}));
    EXPECT_NE(text_->selectedRange().location, 2u) << "at " << at;
  }
}

}  // namespace
}  // namespace ui
