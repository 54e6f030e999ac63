// The keypad and the input circles of the passcode screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Libraries/AppSupportKit/TXConfig.h"
#include "Notes/QBPinInputCirclesView.h"
#include "Notes/QBPinNumPadView.h"
#include "Notes/TaggedViewSnapshot.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using ui::testing::InterfaceTest;

// Keeps the numbers in the order the pad reports them, so a test can compare the whole sequence
// and notice a lost, doubled or swapped tap.
struct TappedDigits : QBPinNumPadViewDelegate {
  std::vector<unsigned> digits;
  void pinNumPadViewNumberTapped(QBPinNumPadView&, unsigned number) override { digits.push_back(number); }
};

class KeypadTest : public InterfaceTest {
 protected:
  explicit KeypadTest(ns::UserInterfaceIdiom idiom = ns::UserInterfaceIdiom::Phone) : InterfaceTest(idiom) {}
  // The configuration is one shared instance, so a value set by a test, such as
  // passcodeRoundButtons, would otherwise still hold for tests run later in the same process.
  ~KeypadTest() override { TXConfig::sharedInstance().reset(); }

  // A keypad on screen in the tint of the passcode screen.
  std::shared_ptr<QBPinNumPadView> showKeypad(ui::ColorPtr background) {
    auto root = std::make_shared<ui::ViewController>();
    show(root);
    pad_ = QBPinNumPadView::make(tapped_);
    pad_->setBackgroundColor(std::move(background));
    // The pad takes the size it asks for and sits 100 points down, so a position on the screen and
    // a position within the pad are not the same number.
    pad_->setFrame(ui::Rect(ui::Point{0, 100}, pad_->intrinsicContentSize()));
    root->view()->addSubview(pad_);
    // Set on the root and not on the pad, so the keys have to get it by inheritance through the
    // view tree.
    root->view()->setTintColor(ui::Color::withRGBA(0.35, 0.29, 0.25));  // as the lock does
    // Callers read key frames and centres as soon as this method returns, so the rows must be laid
    // out by then.
    pad_->layoutIfNeeded();
    return pad_;
  }

  // One list for the whole test: a second showKeypad call replaces pad_ but goes on adding to the
  // same digits.
  std::shared_ptr<TappedDigits> tapped_ = std::make_shared<TappedDigits>();
  std::shared_ptr<QBPinNumPadView> pad_;
};

class PadKeypadTest : public KeypadTest {
 protected:
  PadKeypadTest() : KeypadTest(ns::UserInterfaceIdiom::Pad) {}
};

// A key's frame is relative to its row, not to the pad, so the bounds are converted before centres
// of keys in different rows can be compared.
ui::Point centerInPad(QBPinNumButton* key, const QBPinNumPadView& pad) {
  ui::Rect r = key->convertRectTo(key->bounds(), &pad);
  return {r.midX(), r.midY()};
}

TEST_F(KeypadTest, TelephoneLayoutWithLettersAndZeroUnderEight) {
  auto pad = showKeypad(ui::Color::white());
  // Three columns and four rows with gaps between them: 225 + 40 = 265 wide, 300 + 39 = 339 high.
  EXPECT_EQ(pad->intrinsicContentSize(), ui::Size(3 * 75 + 2 * 20, 4 * 75 + 3 * 13));
  auto keys = pad->buttons();
  // Null means that the key has no letters label at all, as for 0. Key 1 does have a label,
  // holding a single space, and the two cases are checked differently below.
  const char* letters[10] = {nullptr, " ", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
  for (unsigned n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(keys[n], nullptr);
    EXPECT_EQ(keys[n]->number(), n);
    EXPECT_EQ(keys[n]->frame().size, ui::Size(75, 75));
    if (letters[n]) {
      ASSERT_NE(keys[n]->lettersLabel(), nullptr);
      EXPECT_EQ(keys[n]->lettersLabel()->text(), letters[n]);
    } else {
      EXPECT_EQ(keys[n]->lettersLabel(), nullptr);
    }
    // The position formula counts from key 1. With n unsigned, 0 - 1 would wrap round to a huge
    // number, so the zero key is checked after the loop.
    if (n == 0) continue;
    // Rows of three, left to right, top to bottom.
    ui::Point c = centerInPad(keys[n], *pad);
    // 37.5 is half a key; 95 is a key and a gap across (75 + 20), 88 the same downwards (75 + 13).
    // Key 6 has 5 % 3 = 2 and 5 / 3 = 1, so its centre is at 227.5, 125.5.
    EXPECT_DOUBLE_EQ(c.x, 37.5 + ((n - 1) % 3) * 95.0);
    EXPECT_DOUBLE_EQ(c.y, 37.5 + ((n - 1) / 3) * 88.0);
  }
  // The zero key is alone in the fourth row, at 37.5 + 264 = 301.5 down, and shares the middle
  // column with key 8.
  EXPECT_EQ(centerInPad(keys[0], *pad), (ui::Point{centerInPad(keys[8], *pad).x, 37.5 + 3 * 88.0}));
  EXPECT_EQ(pad->screenText(),
            "[1]      [2 ABC]  [3 DEF]\n"
            "[4 GHI]  [5 JKL]  [6 MNO]\n"
            "[7 PQRS] [8 TUV]  [9 WXYZ]\n"
            "         [0]");

  ASSERT_TRUE(ui::Input::tap("8"));
  ASSERT_TRUE(ui::Input::tap("0"));
  EXPECT_EQ(tapped_->digits, (std::vector<unsigned>{8, 0}));
}

TEST_F(PadKeypadTest, PadKeysAreLargerAndFurtherApart) {
  auto pad = showKeypad(ui::Color::white());
  // 246 + 48 = 294 wide and 328 + 57 = 385 high, against 265 by 339 on a phone.
  EXPECT_EQ(pad->intrinsicContentSize(), ui::Size(3 * 82 + 2 * 24, 4 * 82 + 3 * 19));
  EXPECT_EQ(pad->buttons()[5]->frame().size, ui::Size(82, 82));
  EXPECT_EQ(pad->buttons()[5]->numberLabel().font()->pointSize(), 41);
}

TEST_F(KeypadTest, HidingLettersRebuildsKeysWithoutAnyLettersLine) {
  auto pad = showKeypad(ui::Color::white());
  // These are plain pointers, so comparing the two sets tells whether the keys are the same
  // objects, not whether they look alike.
  auto before = pad->buttons();
  // Held, so that a new key cannot be made where an old one was freed.
  std::vector<std::shared_ptr<ui::View>> oldViews;
  for (const auto& row : pad->subviews()) {
    oldViews.push_back(row);
    for (const auto& key : row->subviews()) oldViews.push_back(key);
  }
  pad->setHideLetters(false);
  EXPECT_EQ(pad->buttons(), before) << "an unchanged setting keeps the keys";
  pad->setHideLetters(true);
  auto after = pad->buttons();
  EXPECT_NE(after[1], before[1]);
  for (auto* key : after) EXPECT_EQ(key->lettersLabel(), nullptr) << key->number();
  // This is the place of key 1, whose letters were a single space before; with letters hidden even
  // that blank entry is gone.
  EXPECT_FALSE(pad->lettersForRow(0, 0));
  EXPECT_EQ(after[1]->screenText(), "[1]");
  // The new keys have to be connected to the pad again, and a tap that reaches the delegate shows
  // that they are.
  ASSERT_TRUE(ui::Input::tap("1"));
  EXPECT_EQ(tapped_->digits, (std::vector<unsigned>{1}));
}

TEST_F(KeypadTest, KeysAreSquareCorneredUnlessTheConfigurationAsksForRound) {
  EXPECT_EQ(QBPinNumButton::make(5, "JKL")->layer().cornerRadius(), 20);
  // Set before the second key is made. What happens to a key that exists already is not covered
  // here.
  TXConfig::sharedInstance().setValue("app", "passcodeRoundButtons", ns::Value(true));
  auto round = QBPinNumButton::make(5, "JKL");
  // Half of the 75-point key, which makes it a full circle; the default radius of 20 leaves
  // straight sides.
  EXPECT_EQ(round->layer().cornerRadius(), 37.5);
  EXPECT_EQ(round->layer().borderWidth(), 1);
}

TEST_F(KeypadTest, APressedKeyFillsWithTheTintAndFadesBack) {
  // No view here carries kTranslucentContentViewTag, so the clear keypad's pressed digit is
  // expected to be white. With such a view it takes the average colour, as the next test shows.
  const struct {
    const char* what;
    ui::ColorPtr background;
    ui::ColorPtr pressedText;
  } cases[] = {
      {"coloured keypad: the digit takes the background", ui::Color::withWhite(0.9), ui::Color::withWhite(0.9)},
      {"clear keypad: a contrasting digit", ui::Color::clear(), ui::Color::white()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pad = showKeypad(c.background);
    // A key with letters is needed, since the letters label is followed too; key 0 has none to
    // look at.
    QBPinNumButton* key = pad->buttons()[2];
    auto tint = key->tintColor();
    EXPECT_TRUE(key->numberLabel().textColor()->isEqual(*tint));
    EXPECT_TRUE(key->layer().borderColor()->isEqual(*tint));

    // The clock does not move before the checks that follow, so the pressed colours have to be in
    // place at once and not faded in.
    key->pressDown();
    EXPECT_TRUE(key->backgroundColor()->isEqual(*tint));
    EXPECT_TRUE(key->numberLabel().textColor()->isEqual(*c.pressedText));
    EXPECT_TRUE(key->lettersLabel()->textColor()->isEqual(*c.pressedText));

    key->resetHighlight();
    // 0.29 and then 0.02 more make 0.31 seconds, so the checks fall just before and just after a
    // fade of 0.3. The text keeps its pressed colour until the fade ends.
    advance(0.29);
    EXPECT_TRUE(key->numberLabel().textColor()->isEqual(*c.pressedText)) << "the fade has not ended";
    advance(0.02);
    EXPECT_TRUE(key->backgroundColor()->isEqual(*c.background));
    EXPECT_TRUE(key->numberLabel().textColor()->isEqual(*tint));
    EXPECT_TRUE(key->lettersLabel()->textColor()->isEqual(*tint));
  }
}

// The colour behind a clear keypad is worked out once per process, so the
// case runs in a process of its own (a death test runs the program again)
// and says what it found on its error output.
TEST_F(KeypadTest, AClearKeypadsPressedDigitTakesTheAverageColourBehindIt) {
  // The threadsafe style starts the program afresh for the child. The fast style would merely
  // fork, and the child would inherit a colour that an earlier test had already caused to be
  // worked out.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The halves average to (204 + 102) / 2 = 153 red, 51 green and (51 + 153) / 2 = 102 blue, with
  // 1 allowed for rounding. The same colour object must come back after the view behind is
  // removed, which shows that it is kept. The verdict travels in the exit code, and _Exit ends the
  // child without running the fixture's teardown.
  EXPECT_EXIT(
      {
        auto pad = showKeypad(ui::Color::clear());
        // Behind the keypad, the view the screen takes its colour from: red
        // 204, green 51, blue 51 on the left half; 102, 51, 153 on the right.
        ui::View& root = *pad->superview();
        auto behind = ui::View::make(root.bounds());
        behind->setTag(kTranslucentContentViewTag);
        behind->setBackgroundColor(ui::Color::withRGBA(0.4, 0.2, 0.6));
        auto left = ui::View::make(ui::Rect(0, 0, root.bounds().width() / 2, root.bounds().height()));
        left->setBackgroundColor(ui::Color::withRGBA(0.8, 0.2, 0.2));
        behind->addSubview(left);
        root.insertSubview(behind, 0);

        QBPinNumButton* key = pad->buttons()[5];
        key->pressDown();
        ui::ColorPtr digit = key->numberLabel().textColor();
        ui::ColorPtr first = QBPinNumButton::averageContentColor();
        behind->removeFromSuperview();
        bool kept = QBPinNumButton::averageContentColor() == first;

        auto byte = [](double c) { return static_cast<int>(std::lround(c * 255)); };
        auto near = [&](double c, int want) { return std::abs(byte(c) - want) <= 1; };
        bool ok = first && digit && digit->isEqual(*first) && kept && near(first->redComponent(), 153) &&
                  near(first->greenComponent(), 51) && near(first->blueComponent(), 102) && first->alpha() == 1;
        if (first)
          fprintf(stderr, "average %d %d %d alpha %g; digit %s; kept %d\n", byte(first->redComponent()),
                  byte(first->greenComponent()), byte(first->blueComponent()), first->alpha(),
                  digit && digit->isEqual(*first) ? "in it" : "in another colour", kept);
        else
          fprintf(stderr, "no average colour\n");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(KeypadTest, CirclesRowIsAsWideAsItsDigitsAndFillsByPosition) {
  QBPinInputCirclesView six(6);
  // Gaps lie between circles and not outside them: 75 + 125 = 200.
  EXPECT_EQ(six.intrinsicContentSize(), ui::Size(6 * 12.5 + 5 * 25, 12.5));
  EXPECT_EQ(six.intrinsicContentSize().width, 200);
  six.layoutIfNeeded();
  // The last circle starts at 5 * (12.5 + 25) = 187.5 and ends at 200, the row's full width.
  EXPECT_EQ(six.circleViews()[5]->frame(), ui::Rect(187.5, 0, 12.5, 12.5));
  EXPECT_EQ(six.circleViews()[0]->layer().cornerRadius(), 6.25);

  six.fillCircleAtPosition(0);
  six.fillCircleAtPosition(1);
  six.fillCircleAtPosition(6);  // outside: ignored
  EXPECT_EQ(six.screenText(), "● ● ○ ○ ○ ○");
  EXPECT_TRUE(six.circleViews()[1]->backgroundColor()->isEqual(*six.tintColor()));
  six.unfillCircleAtPosition(1);
  EXPECT_EQ(six.screenText(), "● ○ ○ ○ ○ ○");
  six.unfillAllCircles();
  EXPECT_EQ(six.screenText(), "○ ○ ○ ○ ○ ○");
  // An unfilled circle has a clear background, so what lies behind the row shows through it.
  EXPECT_EQ(six.circleViews()[0]->backgroundColor()->alpha(), 0);
}

TEST_F(PadKeypadTest, PadCirclesAreLarger) {
  QBPinInputCirclesView four(4);
  // 64 + 96 = 160 wide.
  EXPECT_EQ(four.intrinsicContentSize(), ui::Size(4 * 16 + 3 * 32, 16));
}

TEST_F(KeypadTest, ShakeSwingsSevenTimesAndCompletesOnceAtRest) {
  auto circles = std::make_shared<QBPinInputCirclesView>(4);
  int completions = 0;
  bool atRestWhenCompleted = false;
  circles->shakeWithCompletion([&] {
    ++completions;
    atRestWhenCompleted = circles->transform().isIdentity();
  });
  // Each step's target offset, as the step begins.
  const double offsets[] = {-40, 40 * 5 / 6.0, -40 * 4 / 6.0, 40 * 3 / 6.0, -40 * 2 / 6.0, 40 / 6.0, 0};
  // The swings alternate in direction and lose a sixth of 40 each time: -40, 33.3, -26.7, 20,
  // -13.3, 6.7, 0. The first is checked before the clock moves, so the shake has to begin within
  // the call itself.
  for (double offset : offsets) {
    EXPECT_NEAR(circles->transform().tx, offset, 1e-9);
    EXPECT_EQ(completions, 0);
    // Moves the clock by exactly one step and then runs what has fallen due, so the next step has
    // begun when its offset is checked.
    ns::Clock::advance(QBPinInputCirclesView::kShakeStepDuration);
    dispatch::RunLoop::main().drain();
  }
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(atRestWhenCompleted);
  // A further second would bring out a late or repeated completion.
  advance(1);
  EXPECT_EQ(completions, 1);
}

}  // namespace
