// The editor's keyboard accessory: formatting toggles, cursor keys, undo,
// collapsing, and photos scaled to the text width.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Notes/NTAppearance.h"
#include "Notes/NTKeyboardAccessoryView.h"
#include "Notes/NTSettings.h"
#include "Notes/tests/editor_fixture.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Foundation/Device.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/ImagePickerController.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/PhotoLibrary.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/testing/FontFiles.h"

namespace {

using notes::testing::EditorTest;

class FormattingTest : public EditorTest {
 protected:
  // A new note with `text` typed into it, the keyboard up.
  std::shared_ptr<DetailViewController> editorWith(const std::string& text) {
    auto editor = openEditor(nullptr);
    if (!text.empty()) ui::Input::type(text);
    return editor;
  }
  static std::shared_ptr<const ui::Font> fontAt(const ui::TextView& view, size_t index) {
    return view.attributedText().attributeAtIndex(ns::kFontAttributeName, index).as<ui::Font>();
  }
};

TEST(PhotoScaleTest, PhotosShrinkToTheTextWidthAndNeverGrowEvenInANarrowPane) {
  struct Case {
    double photoWidth, textWidth, factor;
  };
  const Case cases[] = {
      {690, 375, 2},      // wider than the 345 points inside the margins
      {345, 375, 1},      // exactly fits
      {100, 375, 1},      // narrower: kept at its size
      {100, 30, 100},     // no room left: one point wide, not a division by zero
      {100, 10, 100},     // a pane narrower than the margins: not negative
      {100, 0, 100},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(DetailViewController::photoScaleFactor(c.photoWidth, c.textWidth), c.factor)
        << c.photoWidth << " in " << c.textWidth;
}

// The accessory's titles are all drawn at one size, and each fits its key
// with room to spare: none is shrunk, none runs into its neighbour, and
// the keys fill the bar from edge to edge.
TEST_F(FormattingTest, TheAccessoryKeysShareOneTitleSizeAndEachTitleFitsItsKey) {
  auto editor = editorWith("");
  auto* bar = editor->keyboardAccessory();
  ASSERT_NE(bar, nullptr);
  bar->layoutIfNeeded();
  ui::Button* keys[] = {&bar->undoButton(),      &bar->redoButton(),   &bar->boldButton(),
                        &bar->italicButton(),    &bar->underlineButton(), &bar->cameraButton(),
                        &bar->leftButton(),      &bar->rightButton(),  &bar->collapseButton()};
  const double size = keys[0]->titleLabel().font()->pointSize();
  EXPECT_GE(size, 11) << "still readable";
  double x = 0;
  for (ui::Button* key : keys) {
    SCOPED_TRACE(key->currentTitle());
    const auto& font = *key->titleLabel().font();
    EXPECT_EQ(font.pointSize(), size);
    EXPECT_FALSE(key->titleLabel().adjustsFontSizeToFitWidth());
    ui::Rect frame = key->convertRectTo(key->bounds(), bar);
    EXPECT_NEAR(frame.minX(), x, 0.01) << "next to the key before it";
    EXPECT_GE(frame.width() - ui::sizeOfText(key->currentTitle(), font).width, 6) << "room around the title";
    x = frame.maxX();
  }
  EXPECT_NEAR(x, bar->bounds().width(), 0.01);
}

// Each style key shows its letter, grey while the style is off and in the
// tint colour while it is on, and keeps its name for a tap.
TEST_F(FormattingTest, TheStyleKeysShowTheirLetterTintedWhileTheStyleIsOn) {
  auto editor = editorWith("");
  auto* bar = editor->keyboardAccessory();
  ASSERT_NE(bar, nullptr);
  const cg::Rgba tint = ui::rgba(*NTAppearance::tintColor());
  struct Key {
    const char* name;
    ui::Button& button;
    ui::Point ink;  // a point inside the letter's stroke
  };
  const Key keys[] = {{"Bold", bar->boldButton(), {8.25, 12}},
                      {"Italic", bar->italicButton(), {12, 12}},
                      {"Underline", bar->underlineButton(), {7.5, 8}}};
  auto inkOf = [](const ui::Button& key, ui::Point at) {
    auto image = key.currentImage();
    if (!image || !image->bitmap()) return cg::Pixel{};
    return image->bitmap()->pixel(int(at.x * image->scale()), int(at.y * image->scale()));
  };
  auto near = [](uint8_t pixel, double component) { return std::abs(pixel - component * 255) < 20; };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    ASSERT_TRUE(key.button.currentImage());
    EXPECT_EQ(key.button.screenText(), std::string("[") + key.name + "]");
    cg::Pixel off = inkOf(key.button, key.ink);
    EXPECT_EQ(off.a, 255);
    EXPECT_TRUE(std::abs(off.r - off.b) < 12 && off.r < 160) << "grey: " << int(off.r) << " " << int(off.b);
    ASSERT_TRUE(ui::Input::tap(key.name)) << ui::Input::lastFailure();
    cg::Pixel on = inkOf(key.button, key.ink);
    EXPECT_TRUE(near(on.r, tint.red) && near(on.g, tint.green) && near(on.b, tint.blue))
        << int(on.r) << " " << int(on.g) << " " << int(on.b);
    EXPECT_EQ(key.button.screenText(), std::string("[") + key.name + "](selected)");
    ASSERT_TRUE(ui::Input::tap(key.name)) << ui::Input::lastFailure();
    EXPECT_EQ(inkOf(key.button, key.ink), off);
  }
}

TEST_F(FormattingTest, BoldAndItalicAtTheEndApplyToWhatIsTypedNext) {
  auto editor = editorWith("plain ");
  auto& text = editor->noteContentTextView();
  ASSERT_TRUE(ui::Input::tap("Bold"));
  ASSERT_TRUE(ui::Input::tap("Italic"));
  EXPECT_TRUE(editor->keyboardAccessory()->boldButton().isSelected());
  EXPECT_TRUE(editor->keyboardAccessory()->italicButton().isSelected());
  ui::Input::type("strong");
  EXPECT_FALSE(fontAt(text, 0)->isBold());
  auto typed = fontAt(text, 6);
  EXPECT_TRUE(typed->isBold());
  EXPECT_TRUE(typed->isItalic());
  // Moving the caret away and back to the end keeps the chosen format.
  editor->didTapLeft();
  text.setSelectedRange(ns::Range{text.attributedText().length(), 0});
  ui::Input::type("!");
  EXPECT_TRUE(fontAt(text, 12)->isBold());
}

// Only a format chosen with the caret at the very end is kept for the end,
// and it applies there only. Where the caret is put, the text view takes
// the attributes of the character before it, as a person's move does.
TEST_F(FormattingTest, AFormatChosenAtTheEndIsKeptForTheEndOnly) {
  struct Case {
    const char* name;
    size_t toggleAt;  // where the caret stands for Bold
    size_t typeAt;    // where two characters are then typed, one by one
    bool bold;        // whether they are bold
  };
  const Case cases[] = {
      {"chosen at the end, typed at the end", 5, 5, true},
      {"chosen one before the end, typed at the end", 4, 5, false},
      {"chosen at the end, typed in the middle", 5, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = editorWith("plain");
    auto& text = editor->noteContentTextView();
    text.setSelectedRange(ns::Range{c.toggleAt, 0});
    editor->didTapBold();
    if (c.typeAt != c.toggleAt) {
      text.setSelectedRange(ns::Range{c.typeAt, 0});
      text.setTypingAttributes(text.attributedText().attributesAtIndex(c.typeAt - 1));
    }
    ui::Input::type("x");
    ui::Input::type("y");
    EXPECT_EQ(text.attributedText().string().substr(c.typeAt, 2), "xy");
    for (size_t i : {c.typeAt, c.typeAt + 1}) EXPECT_EQ(fontAt(text, i)->isBold(), c.bold) << i;
    editor->didTapDone();
  }
}

// A note without text, or with an empty one, shown in the editor after a
// note that ends bold (as a pad shows one after another), is typed in the
// notes' own style, not in the bold of the note before.
TEST_F(FormattingTest, ANoteWithoutTextShownAfterABoldOneIsTypedInTheNotesOwnStyle) {
  for (bool emptyText : {false, true}) {
    SCOPED_TRACE(emptyText ? "an empty text" : "no text");
    auto editor = editorWith("plain ");
    auto& text = editor->noteContentTextView();
    ASSERT_TRUE(ui::Input::tap("Bold"));
    ui::Input::type("strong");
    ASSERT_TRUE(fontAt(text, 6)->isBold());
    auto next = NTData::insertNewNoteAtIndex(context(), 0, NTData::defaultFolder(context()));
    if (emptyText) {
      ns::AttributedString none;
      next->setText(&none);
    }
    editor->setNote(next);
    ui::Input::settle();
    ASSERT_EQ(text.attributedText().length(), 0u);
    ui::Input::type("x");
    EXPECT_FALSE(fontAt(text, 0)->isBold());
    auto style = text.attributedText().attributeAtIndex(ns::kParagraphStyleAttributeName, 0).as<ui::ParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->lineSpacing(), 4.0);
    editor->didTapDone();
  }
}

TEST_F(FormattingTest, TogglesChangeTheSelectionInPlace) {
  auto editor = editorWith("one two three");
  auto& text = editor->noteContentTextView();
  text.setSelectedRange(ns::Range{4, 3});
  editor->didTapBold();
  editor->didTapUnderline();
  EXPECT_EQ(text.selectedRange(), (ns::Range{4, 3}));
  EXPECT_FALSE(fontAt(text, 3)->isBold());
  EXPECT_TRUE(fontAt(text, 4)->isBold());
  EXPECT_TRUE(fontAt(text, 6)->isBold());
  EXPECT_FALSE(fontAt(text, 7)->isBold());
  EXPECT_TRUE(text.attributedText().attributeAtIndex(ns::kUnderlineStyleAttributeName, 5).boolValue());
  EXPECT_TRUE(editor->keyboardAccessory()->underlineButton().isSelected());
  editor->didTapUnderline();
  EXPECT_TRUE(text.attributedText().attributeAtIndex(ns::kUnderlineStyleAttributeName, 5).isNil());
}

TEST_F(FormattingTest, AFamilyWithoutABoldFaceSaysSoAndChangesNothing) {
  ui::testing::FontFiles files({"DejaVuSans.ttf"});
  ui::FontCatalog catalog({files.directory()});
  auto sans = ui::Font::withName("DejaVu Sans", 17, catalog);
  ASSERT_TRUE(sans);
  auto editor = editorWith("");
  auto& text = editor->noteContentTextView();
  auto typing = text.typingAttributes();
  typing[ns::kFontAttributeName] = ns::AttributeValue(sans);
  text.setTypingAttributes(typing);
  editor->didTapBold();
  ui::Input::settle();
  EXPECT_NE(ui::ScreenText::render().find("The font type doesn't support this trait"), std::string::npos)
      << ui::ScreenText::render();
  EXPECT_EQ(text.typingAttributes(), typing);
  EXPECT_FALSE(editor->keyboardAccessory()->boldButton().isSelected());
}

TEST_F(FormattingTest, CursorKeysStopAtTheEndsAndRepeatWhileHeld) {
  auto editor = editorWith("abcdefghijklmnopqrstuvwxyz");
  auto& text = editor->noteContentTextView();
  editor->didTapRight();  // at the end already
  EXPECT_EQ(text.selectedRange(), (ns::Range{26, 0}));
  text.setSelectedRange(ns::Range{0, 0});
  editor->didTapLeft();
  EXPECT_EQ(text.selectedRange(), (ns::Range{0, 0}));
  // With a selection: one before its start, one past its end.
  text.setSelectedRange(ns::Range{5, 3});
  editor->didTapLeft();
  EXPECT_EQ(text.selectedRange(), (ns::Range{4, 0}));
  text.setSelectedRange(ns::Range{5, 3});
  editor->didTapRight();
  EXPECT_EQ(text.selectedRange(), (ns::Range{9, 0}));
  // The end of the text is a place the caret reaches, from a caret or a
  // selection just before it.
  for (ns::Range before : {ns::Range{25, 0}, ns::Range{24, 1}, ns::Range{0, 25}}) {
    text.setSelectedRange(before);
    editor->didTapRight();
    EXPECT_EQ(text.selectedRange(), (ns::Range{26, 0})) << before.location << "+" << before.length;
  }

  // Held 1.1 s: one step, then one every 0.05 s until the finger lifts.
  text.setSelectedRange(ns::Range{26, 0});
  ASSERT_TRUE(ui::Input::longPress("Left", 1.1 + 0.5)) << ui::Input::lastFailure();
  size_t afterPress = text.selectedRange().location;
  EXPECT_GE(26 - afterPress, 9u);
  EXPECT_LE(26 - afterPress, 12u);
  ui::Input::advance(1);
  ui::Input::settle();
  EXPECT_EQ(text.selectedRange().location, afterPress);
}

TEST_F(FormattingTest, UndoAndRedoKeysFollowTheUndoManager) {
  auto editor = editorWith("");
  auto* bar = editor->keyboardAccessory();
  EXPECT_FALSE(bar->undoButton().isEnabled());
  ui::Input::type("words");
  EXPECT_TRUE(bar->undoButton().isEnabled());
  EXPECT_FALSE(bar->redoButton().isEnabled());
  ASSERT_TRUE(ui::Input::tap("Undo"));
  EXPECT_EQ(editor->noteContentTextView().text(), "");
  EXPECT_TRUE(bar->redoButton().isEnabled());
  ASSERT_TRUE(ui::Input::tap("Redo"));
  EXPECT_EQ(editor->noteContentTextView().text(), "words");
}

TEST_F(FormattingTest, TheCollapsedBarIsTheSameInEveryNote) {
  auto editor = editorWith("x");
  ASSERT_TRUE(ui::Input::tap("Collapse"));
  ui::Input::settle();
  EXPECT_TRUE(NTSettings::userDefaults()->boolForKey(NTSettings::kKeyboardAccessoryCollapsedKey));
  EXPECT_EQ(editor->keyboardAccessory()->toolbarView().transform().ty, NTKeyboardAccessoryView::kHeight);
  // The row that slid away is neither on screen nor touched.
  std::string screen = ui::ScreenText::renderForPerson();
  EXPECT_NE(screen.find("[Collapse]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("[Bold]"), std::string::npos) << screen;
  EXPECT_FALSE(ui::Input::tap("Bold"));
  ui::Input::goBack();
  auto next = openEditor(nullptr);
  EXPECT_EQ(next->keyboardAccessory()->toolbarView().transform().ty, NTKeyboardAccessoryView::kHeight);
  ASSERT_TRUE(ui::Input::tap("Collapse"));
  ui::Input::settle();
  EXPECT_EQ(next->keyboardAccessory()->toolbarView().transform().ty, 0);
}

TEST_F(FormattingTest, APhotoIsScaledToTheTextWidthAndAnEmptyNoteSurvivesThePicker) {
  auto editor = editorWith("");
  auto note = editor->note();
  ASSERT_TRUE(ui::Input::tap("Photo"));
  auto picker = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(picker) << ui::ScreenText::render();
  EXPECT_FALSE(note->isDeleted());  // the editor went off screen under the picker
  picker->pick(ui::Image::withBitmap(cg::Image::filled(1000, 500, cg::Rgba::black())));
  ui::Input::settle();

  auto& text = editor->noteContentTextView();
  ASSERT_EQ(text.attributedText().length(), 1u);
  auto attachment = text.attributedText().attributeAtIndex(ns::kAttachmentAttributeName, 0).as<ui::TextAttachment>();
  ASSERT_TRUE(attachment);
  double width = text.frame().width() - 30;
  auto size = attachment->imageSize();
  ASSERT_TRUE(size);
  EXPECT_NEAR(size->first, width, 1);  // the photo's scale is 1: a pixel a point
  EXPECT_NEAR(double(size->second) / size->first, 0.5, 0.01);
  EXPECT_TRUE(text.isEditing());
  EXPECT_EQ(text.selectedRange(), (ns::Range{1, 0}));

  // A narrow photo keeps its size.
  ASSERT_TRUE(ui::Input::tap("Photo"));
  picker = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(picker);
  picker->pick(ui::Image::withBitmap(cg::Image::filled(40, 20, cg::Rgba::white())));
  ui::Input::settle();
  auto small = text.attributedText().attributeAtIndex(ns::kAttachmentAttributeName, 1).as<ui::TextAttachment>();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->imageSize(), (std::pair<int, int>{40, 20}));
  EXPECT_EQ(text.selectedRange(), (ns::Range{2, 0}));
}

// The photo goes where the caret was in the middle of the text, and the
// caret comes back after it, though the editor showed its text anew
// under the picker.
TEST_F(FormattingTest, APhotoGoesWhereTheCaretWasAndTheCaretComesBackAfterIt) {
  auto editor = editorWith("ab");
  auto& text = editor->noteContentTextView();
  text.setSelectedRange(ns::Range{1, 0});
  ASSERT_TRUE(ui::Input::tap("Photo"));
  auto picker = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(picker) << ui::ScreenText::render();
  picker->pick(ui::Image::withBitmap(cg::Image::filled(40, 20, cg::Rgba::white())));
  ui::Input::settle();
  ASSERT_EQ(text.attributedText().length(), 3u);
  EXPECT_TRUE(text.attributedText().attributeAtIndex(ns::kAttachmentAttributeName, 1).as<ui::TextAttachment>());
  EXPECT_TRUE(text.isEditing());
  EXPECT_EQ(text.selectedRange(), (ns::Range{2, 0}));

  // A picker that gives no picture leaves the caret where it was.
  text.setSelectedRange(ns::Range{1, 0});
  ASSERT_TRUE(ui::Input::tap("Photo"));
  picker = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(picker) << ui::ScreenText::render();
  picker->pick(nullptr);
  ui::Input::settle();
  EXPECT_EQ(text.attributedText().length(), 3u);
  EXPECT_TRUE(text.isEditing());
  EXPECT_EQ(text.selectedRange(), (ns::Range{1, 0}));
}

// An editor let go while its picker is still leaving (the person went back)
// is not reached for when the picker is gone.
TEST_F(FormattingTest, AnEditorLetGoBeforeItsPickerLeftIsNotReachedFor) {
  for (bool picks : {false, true}) {
    SCOPED_TRACE(picks ? "picked" : "cancelled");
    std::weak_ptr<DetailViewController> gone;
    std::shared_ptr<ui::ImagePickerController> picker;
    {
      auto editor = editorWith("ab");
      gone = editor;
      ASSERT_TRUE(ui::Input::tap("Photo"));
      picker = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
      ASSERT_TRUE(picker) << ui::ScreenText::render();
      if (picks) picker->pick(ui::Image::withBitmap(cg::Image::filled(40, 20, cg::Rgba::white())));
      else picker->cancel();
      master()->popToRootViewController(false);
    }
    EXPECT_TRUE(gone.expired()) << "nothing else holds the editor";
    EXPECT_NO_FATAL_FAILURE(ui::Input::settle());
  }
}

// A note deleted elsewhere while the picker covers its editor takes no
// photo: the editor comes back with a fresh empty note, which has nothing
// to take back. Inserted all the same, the photo left an undo step that
// the fresh note's Undo key offered and that threw as it was taken back.
TEST_F(FormattingTest, APhotoPickedForANoteDeletedMeanwhileGoesNowhere) {
  auto note = firstNote();
  auto editor = openEditor(note);
  ASSERT_TRUE(ui::Input::tap("NoteText"));
  ASSERT_TRUE(ui::Input::tap("Photo"));
  auto picker = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(picker) << ui::ScreenText::render();
  NTData::deleteNote(context(), note);
  NTData::saveContext(context());
  ui::Input::settle();
  ASSERT_FALSE(editor->note());
  picker->pick(ui::Image::withBitmap(cg::Image::filled(40, 20, cg::Rgba::white())));
  ui::Input::settle();
  auto& text = editor->noteContentTextView();
  EXPECT_EQ(text.attributedText().length(), 0u);
  EXPECT_FALSE(editor->keyboardAccessory()->undoButton().isEnabled());
  EXPECT_NO_THROW(ui::Input::tap("Undo"));
  ui::Input::settle();
  EXPECT_EQ(text.attributedText().length(), 0u);
}

// A device with a camera offers it beside the library; the camera takes the
// newest picture of the device's Camera folder. The keyboard is gone
// while either picker covers the screen, and back once the photo is in.
TEST_F(FormattingTest, ADeviceWithACameraOffersItAndTakesTheNewestPicture) {
  namespace fs = std::filesystem;
  ns::DeviceFacts facts = ns::Device::current().facts();
  facts.hasCamera = true;
  ASSERT_TRUE(ns::Device::current().setFacts(facts));
  fs::create_directories(ui::PhotoLibrary::cameraDirectory());
  auto put = [](const std::string& name, int width, int height, int secondsAgo) {
    std::string path = ui::PhotoLibrary::cameraDirectory() + "/" + name;
    ns::Data png = cg::Image::filled(width, height, cg::Rgba{0, 0, 1, 1})->pngData();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  put("a-newest.png", 60, 30, 10);
  put("b-older.png", 80, 40, 1000);

  auto editor = editorWith("");
  auto& text = editor->noteContentTextView();
  ASSERT_TRUE(ui::Input::tap("Photo"));
  auto sheet = std::dynamic_pointer_cast<ui::AlertController>(editor->presentedViewController());
  ASSERT_TRUE(sheet) << ui::ScreenText::render();
  EXPECT_EQ(sheet->title(), "Insert Photo");
  std::vector<std::string> choices;
  for (const auto& action : sheet->actions()) choices.push_back(action->title());
  EXPECT_EQ(choices, (std::vector<std::string>{"Photo Library", "Take Photo", "Cancel"}));

  ASSERT_TRUE(ui::Input::tap("Take Photo")) << ui::Input::lastFailure();
  auto camera = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(camera) << ui::ScreenText::render();
  EXPECT_EQ(camera->sourceType(), ui::ImagePickerSourceType::Camera);
  EXPECT_FALSE(ui::Keyboard::shared().isVisible());
  const std::string screen = ui::ScreenText::render();
  EXPECT_NE(screen.find("The camera sees a-newest.png (60 x 30 pixels)"), std::string::npos) << screen;
  ASSERT_TRUE(ui::Input::tap("Take Picture")) << ui::Input::lastFailure();
  // The tap answers before the picture is read; it goes in once it is.
  dispatch::RunLoop::main().runUntil([] { return !dispatch::otherQueuesBusyOrWaitingOutside(); }, 600);
  ui::Input::settle();
  auto taken = text.attributedText().attributeAtIndex(ns::kAttachmentAttributeName, 0).as<ui::TextAttachment>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->imageSize(), (std::pair<int, int>{60, 30}));
  EXPECT_TRUE(text.isEditing());
  EXPECT_TRUE(ui::Keyboard::shared().isVisible());

  // The library is the other choice, under no keyboard either.
  ASSERT_TRUE(ui::Input::tap("Photo"));
  ASSERT_TRUE(ui::Input::tap("Photo Library")) << ui::Input::lastFailure();
  auto library = std::dynamic_pointer_cast<ui::ImagePickerController>(editor->presentedViewController());
  ASSERT_TRUE(library);
  EXPECT_EQ(library->sourceType(), ui::ImagePickerSourceType::PhotoLibrary);
  EXPECT_FALSE(ui::Keyboard::shared().isVisible());
  library->cancel();
  ui::Input::settle();
  EXPECT_TRUE(text.isEditing());
}

}  // namespace
