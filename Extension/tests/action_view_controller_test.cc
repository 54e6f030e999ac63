/*
 * Drives the share screen as a user would, with taps, typing and bar buttons, and checks what it
 * shows, whether the request has ended and which notes were handed over. The fixture presents a
 * controller for the given input items and keeps it, its window and its context in members that
 * the tests read afterwards. Loads finish on a provider's thread and reach the text view through
 * the main queue, so tests that look between the two steps drain the main loop themselves. Some
 * tests swap the main bundle or block the hand-over directory to reach the naming and failure
 * paths.
 */
#include "Extension/ActionViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "Extension/tests/jotshare_fixture.h"
#include "Notes/ActionHelper.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTSettings.h"
#include "Platform/ExtensionHost/TypeIdentifier.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/ScreenText.h"

namespace {

namespace fs = std::filesystem;
using jotshare::testing::JotshareTest;

// Compares by value, and a missing colour on either side counts as different, so two absent
// colours fail as well.
bool same(const ui::ColorPtr& a, const ui::ColorPtr& b) { return a && b && a->isEqual(*b); }

class ActionViewControllerTest : public JotshareTest {
 protected:
  // Reads the packages back through ActionHelper. A note with empty text still gives an entry, so
  // a list holding one empty string means an empty note was saved, while an empty list means
  // nothing was.
  std::vector<std::string> handedOver() {
    std::vector<std::string> texts;
    for (const auto& note : ActionHelper::notesForImport()) texts.push_back(note.text.string());
    return texts;
  }
  // A main bundle of its own, with these Info.plist values.
  void useBundle(const ns::Dictionary& info) {
    // Each call writes over the same Info.plist, so a later call replaces the earlier values. It
    // must come before the screen is presented, because the title of Done is set when the view
    // loads.
    std::string path = device().path("Other.appex");
    fs::create_directories(path);
    ASSERT_TRUE(ns::writePropertyListFile(info, path + "/Info.plist", ns::PropertyListFormat::XML, nullptr));
    ns::Bundle::setMainBundlePath(path);
  }
};

TEST_F(ActionViewControllerTest, TheScreenTakesTheAppsLooksAndTheExtensionsName) {
  auto screen = present({});
  auto bar = screen->navigationBar();
  ASSERT_TRUE(bar);
  EXPECT_TRUE(same(screen->view()->tintColor(), NTAppearance::tintColor()));
  EXPECT_TRUE(same(bar->tintColor(), NTAppearance::tintColor()));
  EXPECT_FALSE(bar->barTintColor());
  ASSERT_TRUE(bar->backgroundImage());
  EXPECT_EQ(bar->backgroundImage()->name(), "Body");
  ASSERT_TRUE(bar->shadowImage());
  EXPECT_EQ(bar->shadowImage()->size().width, 0);  // empty: no hairline
  EXPECT_TRUE(same(screen->view()->backgroundColor(), NTAppearance::detailBackgroundColor()));

  // The cast gives null for any other kind of title view, which the assertion catches before the
  // icon is used.
  auto icon = std::dynamic_pointer_cast<ui::ImageView>(screen->barItem()->titleView());
  ASSERT_TRUE(icon && icon->image());
  EXPECT_EQ(icon->image()->name(), "AppIconMy");
  EXPECT_EQ(icon->frame().size.width, icon->image()->size().width);
  EXPECT_EQ(icon->frame().size.height, icon->image()->size().height);
  EXPECT_TRUE(same(icon->layer().shadowColor(), ui::Color::gray()));
  EXPECT_EQ(icon->layer().shadowOffset().height, 0.6);
  EXPECT_EQ(icon->layer().shadowOpacity(), 1.0);
  EXPECT_EQ(icon->layer().shadowRadius(), 0.6);
  // The shadow falls outside the icon's bounds, so clipping would cut it off.
  EXPECT_FALSE(icon->clipsToBounds());

  EXPECT_EQ(screen->doneButton()->title(), "Jotshare");
  // The rendering covers the whole window, so an unexpected extra view or a changed button order
  // fails here too.
  EXPECT_EQ(ui::ScreenText::render(), "Window (key)\n  NavigationBar: [Cancel] (AppIconMy) [Jotshare]\n  TextView \"\"\n");
}

// The page is Quillbox's paper, the same image in both bundles: no rule
// crosses it anywhere down the screen.
TEST_F(ActionViewControllerTest, ThePaperShowsNoRules) {
  present({});
  auto picture = ui::ScreenPicture::capture();
  ASSERT_TRUE(picture);
  // Starts at the brightest value; the row is kept only for the failure message, and stays -1 if
  // the whole column is white.
  int darkest = 255, row = -1;
  for (int y = 0; y < picture->pixelHeight(); ++y) {
    cg::Pixel p = picture->pixel(picture->pixelWidth() * 3 / 10, y);  // clear of the bar's items
    // The weakest channel decides, so a coloured line counts as well as a grey one: a pixel of
    // 255, 200, 200 gives 200 and fails the limit of 225, though its red is full.
    int least = std::min({int(p.r), int(p.g), int(p.b)});
    if (least < darkest) darkest = least, row = y;
  }
  EXPECT_GT(darkest, 225) << "a rule at pixel row " << row;
}

// The display name comes first; the bundle name only when it is missing or empty.
TEST_F(ActionViewControllerTest, DoneIsNamedAfterTheDisplayNameElseTheBundleName) {
  struct Case {
    ns::Dictionary info;
    const char* title;
  };
  const Case cases[] = {
      {{{"CFBundleDisplayName", "Share to Notes"}, {"CFBundleName", "Notes Share"}}, "Share to Notes"},
      {{{"CFBundleDisplayName", ""}, {"CFBundleName", "Notes Share"}}, "Notes Share"},
      {{{"CFBundleName", "Notes Share"}}, "Notes Share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A copy, as the table is const and the identifier is still to be added.
    ns::Dictionary info = c.info;
    info.set("CFBundleIdentifier", ns::Value("tavrix.Pennalo.Jotshare"));
    useBundle(info);
    EXPECT_EQ(present({})->doneButton()->title(), c.title);
  }
}

TEST_F(ActionViewControllerTest, TheKeyboardMovesTheTextsBottomInsetsOnly) {
  auto screen = present({});
  auto text = screen->textView();
  // Four different values, in the order top, left, bottom, right, so that a change to the wrong
  // side shows. The keyboard's height replaces the bottom value of 7 rather than adding to it, and
  // hiding sets 0 instead of bringing the 7 back.
  text->setContentInset(ui::EdgeInsets{5, 6, 7, 8});
  text->setScrollIndicatorInsets(ui::EdgeInsets{1, 2, 3, 4});
  // The tap gives the text view the focus, which brings up the keyboard.
  ASSERT_TRUE(ui::Input::tapView(*text));
  double keyboard = ui::Keyboard::shared().frame().height();
  EXPECT_GT(keyboard, 0);
  EXPECT_EQ(text->contentInset(), (ui::EdgeInsets{5, 6, keyboard, 8}));
  EXPECT_EQ(text->scrollIndicatorInsets(), (ui::EdgeInsets{1, 2, keyboard, 4}));
  text->resignFirstResponder();
  ui::Input::settle();
  EXPECT_EQ(text->contentInset(), (ui::EdgeInsets{5, 6, 0, 8}));
  EXPECT_EQ(text->scrollIndicatorInsets(), (ui::EdgeInsets{1, 2, 0, 4}));
  // Gone with the screen: a later keyboard reaches nobody.
  std::weak_ptr<ActionViewController> weak = screen;
  // The local pointer, the fixture's controller and the window can each keep the screen alive, so
  // all three are let go, and the drain runs queued work that may still hold it. If a keyboard
  // observer held the screen strongly, the weak pointer would not expire.
  screen.reset();
  controller_.reset();
  window_.reset();
  dispatch::RunLoop::main().drain();
  EXPECT_TRUE(weak.expired());
}

TEST_F(ActionViewControllerTest, TheLoadedTextArrivesThroughTheMainQueueInTheNoteFont) {
  NTSettings::userDefaults()->setObject(ns::Value(25.0), NTSettings::kFontSizeKey);
  // The load waits until the screen is shown, so that showing it (which runs
  // the main loop) cannot already take the text in.
  std::promise<void> shown;
  // A shared future, because the loader is a copyable callable and a plain future cannot be copied
  // into it.
  std::shared_future<void> whenShown = shown.get_future().share();
  auto provider = std::make_shared<ext::ItemProvider>();
  provider->registerItem(ext::kTypePlainText, [this, whenShown](ns::Error*) -> std::optional<ext::Item> {
    whenShown.wait();
    ++loads_;
    return ext::Item(std::string("Shared words"));
  });
  context_ = std::make_shared<ext::ExtensionContext>(std::vector{inputItem({provider})});
  controller_ = std::make_shared<ActionViewController>();
  controller_->setExtensionContext(context_);
  // The outlets are weak pointers, so asking before the view loads must simply give null.
  controller_->textView();  // not loaded yet: no outlets
  show(controller_);
  shown.set_value();
  // Returns once the load is over, with the text converted on the provider's thread; setting the
  // text view still waits in the main queue until the drain below.
  controller_->choice().attachment->waitUntilLoaded();
  EXPECT_EQ(shownText(), "");  // converted, but not yet on the main queue
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(shownText(), "Shared words");
  auto font = controller_->textView()->attributedText().attributeAtIndex(ns::kFontAttributeName, 0).as<ui::Font>();
  EXPECT_EQ(font->pointSize(), 25);
  EXPECT_EQ(loads_, 1);
}

TEST_F(ActionViewControllerTest, ContentTextOfTheChosenItemIsShownWithoutLoading) {
  // This attachment would load if asked and would count in loads_, so a count of 0 below shows
  // that the content text was used in its place.
  auto withText = inputItem({attachment(std::string("attachment"), {ext::kTypePlainText})});
  withText->setAttributedContentText(ns::AttributedString(
      "Content text", {{ns::kFontAttributeName, ui::Font::withName("DejaVu Serif", 8)}}));
  present({withText});
  EXPECT_EQ(shownText(), "Content text");
  EXPECT_EQ(loads_, 0);
  auto font = controller_->textView()->attributedText().attributeAtIndex(ns::kFontAttributeName, 0).as<ui::Font>();
  EXPECT_EQ(font->familyName(), NTSettings::kDefaultFontFamilyName);

  // Content text on an item without attachments is never chosen.
  auto alone = std::make_shared<ext::ExtensionItem>();
  alone->setAttributedContentText(ns::AttributedString("never shown"));
  present({alone});
  EXPECT_EQ(shownText(), "");
  // Nothing to choose is not a failed load: the request stays open, and the user can type into the
  // empty screen.
  EXPECT_FALSE(context_->isEnded());
}

TEST_F(ActionViewControllerTest, ALoadThatGivesNothingCancelsWithoutSaving) {
  auto broken = std::make_shared<ext::ItemProvider>();
  broken->registerItem(ext::kTypeRTF, [](ns::Error*) -> std::optional<ext::Item> { return std::nullopt; });
  present({inputItem({broken})});
  ASSERT_TRUE(context_->isEnded());
  EXPECT_FALSE(context_->outcome()->cancelled);  // completed, with nothing returned
  EXPECT_TRUE(handedOver().empty());
}

TEST_F(ActionViewControllerTest, DoneHandsTheEditedTextOverAndEndsTheRequest) {
  present({inputItem({attachment(std::string("Shared"), {ext::kTypePlainText})})});
  ASSERT_TRUE(ui::Input::tapView(*controller_->textView()));
  ASSERT_TRUE(ui::Input::type(" and edited"));
  // Bar buttons are found by their title, and Done carries the extension's name.
  ASSERT_TRUE(ui::Input::pressBarButton("Jotshare"));
  EXPECT_TRUE(context_->isEnded());
  EXPECT_EQ(handedOver(), (std::vector<std::string>{"Shared and edited"}));

  // Nothing shared, nothing typed: the empty text is still handed over.
  fs::remove_all(ActionHelper::URLForNotesToImport()->path());
  present({});
  ASSERT_TRUE(ui::Input::pressBarButton("Jotshare"));
  EXPECT_TRUE(context_->isEnded());
  EXPECT_EQ(handedOver(), (std::vector<std::string>{""}));

  // Cancel saves nothing.
  fs::remove_all(ActionHelper::URLForNotesToImport()->path());
  present({inputItem({attachment(std::string("Dropped"), {ext::kTypePlainText})})});
  ASSERT_TRUE(ui::Input::pressBarButton("Cancel"));
  EXPECT_TRUE(context_->isEnded());
  EXPECT_TRUE(handedOver().empty());
}

TEST_F(ActionViewControllerTest, AFailedWriteKeepsTheScreenAndSaysWhy) {
  // No group container for this bundle; then a hand-over "directory" that
  // is a file (as root too, where permissions would not stop the write).
  fs::path handOver = ActionHelper::URLForNotesToImport()->path();
  auto withoutGroup = [this] { useBundle({{"CFBundleIdentifier", "com.example.share"}, {"CFBundleName", "Share"}}); };
  auto fileInTheWay = [handOver] {
    fs::remove_all(handOver);
    std::ofstream(handOver) << "not a directory";
  };
  // The two lambdas have different types, so each is wrapped in std::function to share one list.
  for (const std::function<void()>& breakIt : {std::function<void()>(withoutGroup), std::function<void()>(fileInTheWay)}) {
    breakIt();
    present({inputItem({attachment(std::string("Precious words"), {ext::kTypePlainText})})});
    // The title is read from the button because it differs by round: "Share" under the bundle
    // without a group, the usual name in the other.
    ASSERT_TRUE(ui::Input::pressBarButton(controller_->doneButton()->title()));
    EXPECT_FALSE(context_->isEnded());
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(controller_->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), ActionViewController::kSaveFailedTitle);
    EXPECT_FALSE(alert->message().empty());
    ASSERT_TRUE(ui::Input::tap("OK"));
    EXPECT_FALSE(controller_->presentedViewController());
    EXPECT_EQ(shownText(), "Precious words");  // still there to try again or copy
    // Puts the usual bundle back, so that the next round and the retry below find their group
    // container again.
    ns::Bundle::setMainBundlePath(jotshare::testing::sourceBundlePath());
  }
  // Once the directory can be made again, Done succeeds.
  fs::remove(handOver);
  // The screen is still the one from the last round, so this also shows that a failed Done can be
  // repeated with the same text.
  ASSERT_TRUE(ui::Input::pressBarButton("Jotshare"));
  EXPECT_TRUE(context_->isEnded());
  EXPECT_EQ(handedOver(), (std::vector<std::string>{"Precious words"}));
}

// A shared document nested deeper than its reader takes is refused: the
// screen says why, Done hands nothing over (never an empty note), and the
// alert's button ends the request.
TEST_F(ActionViewControllerTest, ARefusedItemIsSaidAndNothingIsHandedOver) {
  // The exact "<div>" marker is what makes this string count as HTML; with spans alone it would be
  // taken as plain text. One div and 300 unclosed spans nest 301 deep, past the limit of 200.
  std::string deep = "<div>";
  for (int i = 0; i < 300; ++i) deep += "<span>";
  deep += "lost";
  present({inputItem({attachment(deep, {ext::kTypePlainText})})});
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(controller_->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), ActionViewController::kRefusedTitle);
  EXPECT_EQ(alert->message(), "The document is nested more than 200 levels deep, deeper than can be read.");
  EXPECT_TRUE(controller_->refusal());
  EXPECT_EQ(shownText(), "");
  // Called directly, as the alert lies over the bar. After a refusal it must neither write a note
  // nor end the request; that is left to the alert's button.
  controller_->done();
  EXPECT_FALSE(context_->isEnded());
  ASSERT_TRUE(ui::Input::tap("OK"));
  EXPECT_TRUE(context_->isEnded());
  EXPECT_TRUE(handedOver().empty());
}

// The screen answers its object members to the runtime, in the order it
// declares them: the request's context, the four outlets and the two
// keyboard observers.
TEST_F(ActionViewControllerTest, TheScreenAnswersItsObjectMembersInDeclarationOrder) {
  present({inputItem({attachment(std::string("Shared words"), {ext::kTypePlainText})})});
  auto type = rt::classFromString(rt::classNameOf(*controller_));
  ASSERT_TRUE(type);
  std::vector<std::string> names;
  std::vector<std::shared_ptr<const void>> objects;
  for (const rt::ObjectMember& member : type->objectMembers()) {
    names.push_back(member.name);
    // The reader takes an untyped pointer, and this cast gives the address of the whole object,
    // whichever base class the pointer started from.
    objects.push_back(member.read(dynamic_cast<const void*>(controller_.get())));
  }
  // Must follow the order of the members in the class; choice_ and refusal_ are left out because
  // they are held as plain values, not as pointers to objects.
  EXPECT_EQ(names, (std::vector<std::string>{"context_", "textView_", "navigationBar_", "barItem_", "doneButton_",
                                             "keyboardWillShow_", "keyboardWillHide_"}));
  ASSERT_EQ(objects.size(), 7u);
  EXPECT_EQ(objects[0], context_);
  EXPECT_EQ(objects[1], controller_->textView());
  EXPECT_EQ(objects[2], controller_->navigationBar());
  EXPECT_EQ(objects[3], controller_->barItem());
  EXPECT_EQ(objects[4], controller_->doneButton());
  // The observer tokens have no accessors, so only their presence can be checked.
  EXPECT_TRUE(objects[5] && objects[6]) << "observing the keyboard";
}

}  // namespace
