// The note editor's keyboard accessory: undo and redo, the bold, italic and
// underline toggles (on the selection, else on what is typed next), the
// cursor keys with auto-repeat, and collapsing the row of keys.
#include <cmath>

#include "Libraries/AppSupportKit/ImageEffects.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Notes/DetailViewController.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTKeyboardAccessoryView.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTSettings.h"
#include "Notes/NotesFont.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/AlertController.h"

namespace {

// The bits of a font's symbolic traits the toggles flip.
constexpr uint32_t kItalicTrait = 1;
constexpr uint32_t kBoldTrait = 2;
constexpr double kLongPressSeconds = 1.1;
constexpr double kRepeatSeconds = 0.05;

// Null when the attributes carry no font. updateAssistantButtons then shows neither bold nor
// italic, and toggleCurrentFontTrait does nothing.
std::shared_ptr<const ui::Font> fontOf(const ns::TextAttributes& attributes) {
  auto it = attributes.find(ns::kFontAttributeName);
  return it == attributes.end() ? nullptr : it->second.as<ui::Font>();
}

// An underline style stored as 0 counts as no underline, the same as a missing attribute.
bool underlined(const ns::TextAttributes& attributes) {
  auto it = attributes.find(ns::kUnderlineStyleAttributeName);
  return it != attributes.end() && it->second.boolValue();
}

void presentAlert(const std::string& title, const std::string& message) {
  auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::make(NTKitLocalized("OK"), ui::AlertActionStyle::Cancel));
  TXUIManager::presentViewController(alert, true);
}

}  // namespace

// Needs textView_ to exist already. Where either check returns early, accessory_ stays null, and
// updateAssistantButtons and handleToolbarVisibility rely on that to do nothing.
void DetailViewController::installKeyboardAccessory() {
  if (!TXKit::iPhone()) return;
  if (!TXConfig::sharedInstance().valueForGroup("app", "showKeyboardExtension", ns::Value(true)).boolValue()) return;
  // The editor owns the accessory and the accessory holds these actions, so a strong pointer here
  // would be a cycle that keeps both alive.
  std::weak_ptr<DetailViewController> weak = self();
  // Turns a member function without arguments into an action that does nothing once the editor is
  // gone.
  auto send = [weak](void (DetailViewController::*action)()) {
    return [weak, action] {
      if (auto s = weak.lock()) (s.get()->*action)();
    };
  };
  NTKeyboardAccessoryView::Actions actions;
  actions.undo = send(&DetailViewController::didTapUndo);
  actions.redo = send(&DetailViewController::didTapRedo);
  actions.bold = send(&DetailViewController::didTapBold);
  actions.italic = send(&DetailViewController::didTapItalic);
  actions.underline = send(&DetailViewController::didTapUnderline);
  // Written out because didTapAddImage takes an argument; null says that no bar button is there to
  // anchor a sheet.
  actions.camera = [weak] {
    if (auto s = weak.lock()) s->didTapAddImage(nullptr);
  };
  actions.left = send(&DetailViewController::didTapLeft);
  actions.right = send(&DetailViewController::didTapRight);
  actions.collapse = send(&DetailViewController::didTapCollapseButton);
  accessory_ = std::make_shared<NTKeyboardAccessoryView>(actions);
  accessory_->setTintColor(NTAppearance::tintColor());
  textView_->setInputAccessoryView(accessory_);

  auto longPress = [](ui::Button& key, std::function<void(ui::GestureRecognizer&)> action) {
    auto press = std::make_shared<ui::LongPressGestureRecognizer>(std::move(action));
    press->setMinimumPressDuration(kLongPressSeconds);
    // The key goes on receiving its touches after the long press is recognized, instead of having
    // them cancelled.
    press->setCancelsTouchesInView(false);
    key.addGestureRecognizer(press);
  };
  longPress(accessory_->leftButton(), [weak](ui::GestureRecognizer& g) {
    if (auto s = weak.lock()) s->didTapLeftLong(g);
  });
  longPress(accessory_->rightButton(), [weak](ui::GestureRecognizer& g) {
    if (auto s = weak.lock()) s->didTapRightLong(g);
  });
  updateAssistantButtons();
  handleToolbarVisibility(false);
}

// The setting is flipped before the bar is updated because handleToolbarVisibility reads the state
// back from the defaults; the editor keeps no copy of it.
void DetailViewController::didTapCollapseButton() {
  auto defaults = NTSettings::userDefaults();
  defaults->setBool(!defaults->boolForKey(NTSettings::kKeyboardAccessoryCollapsedKey),
                    NTSettings::kKeyboardAccessoryCollapsedKey);
  handleToolbarVisibility(true);
}

void DetailViewController::handleToolbarVisibility(bool animated) {
  if (!accessory_) return;
  bool collapsed = NTSettings::userDefaults()->boolForKey(NTSettings::kKeyboardAccessoryCollapsedKey);
  std::weak_ptr<NTKeyboardAccessoryView> weak = accessory_;
  auto apply = [weak, collapsed] {
    auto bar = weak.lock();
    if (!bar) return;
    double height = bar->toolbarView().frame().height();
    // Collapsing slides the row down by its own height: 44 points high gives an offset of 44, and
    // expanding returns it to 0. A translation leaves the frame's height unchanged, so applying
    // the same state twice gives the same place.
    bar->toolbarView().setTransform(cg::AffineTransform::translation(0, collapsed ? height : 0));
    // Half a turn when collapsed; the full turn back when expanded looks the same as no rotation.
    bar->collapseButton().setTransform(cg::AffineTransform::rotation(collapsed ? M_PI : -2 * M_PI));
  };
  if (animated) ui::View::animate(0.3, apply);
  else apply();
}

// The arrow keys step over a whole character as a person sees it, never
// into a surrogate pair or an emoji sequence.
void DetailViewController::didTapLeft() {
  ns::Range selection = textView_->selectedRange();
  // At 0 there is no character before the caret, and location - 1 would fall outside the text.
  if (selection.location == 0) return;
  const std::u16string& units = textView_->attributedText().utf16();
  // Steps from the start of the selection and drops it. With a surrogate pair in units 3 and 4 and
  // the caret at 5, index 4 is inside the pair, whose range starts at 3, so the caret lands on 3.
  size_t target = ns::rangeOfComposedCharacterSequenceAtIndex(units, selection.location - 1).location;
  textView_->setSelectedRange(ns::Range{target, 0});
}

void DetailViewController::didTapRight() {
  ns::Range selection = textView_->selectedRange();
  const std::u16string& units = textView_->attributedText().utf16();
  // Also covers empty text, where 0 >= 0 holds.
  if (selection.end() >= units.size()) return;
  // Steps from the end of the selection: for location 5 and length 3 it looks at unit 8 and lands
  // on 9, or on 10 if a surrogate pair starts there.
  size_t target = ns::rangeOfComposedCharacterSequenceAtIndex(units, selection.end()).end();
  textView_->setSelectedRange(ns::Range{target, 0});
}

void DetailViewController::didTapLeftLong(ui::GestureRecognizer& recognizer) {
  // A finger that moves while holding reports Changed; without this return it would clear the flag
  // and stop the repeat.
  if (recognizer.state() == ui::GestureRecognizerState::Changed) return;
  bool began = recognizer.state() == ui::GestureRecognizerState::Began;
  // Set before the first step, since repeatCursorStep checks it on entry. States other than Began
  // and Changed, such as Ended or Cancelled, clear it.
  repeatLeft_ = began;
  if (began) repeatCursorStep(true);
}

void DetailViewController::didTapRightLong(ui::GestureRecognizer& recognizer) {
  if (recognizer.state() == ui::GestureRecognizerState::Changed) return;
  bool began = recognizer.state() == ui::GestureRecognizerState::Began;
  // Each direction has its own flag, so letting go of one key doesn't stop the other.
  repeatRight_ = began;
  if (began) repeatCursorStep(false);
}

// One step now, then one every 0.05 s for as long as the key is held; the
// chain holds the editor weakly and stops once the finger lifts.
void DetailViewController::repeatCursorStep(bool left) {
  // Nothing cancels a queued step. One still waiting when the finger lifts runs, finds the flag
  // false, and ends without moving the caret or queueing another.
  if (!(left ? repeatLeft_ : repeatRight_)) return;
  if (left) didTapLeft();
  else didTapRight();
  std::weak_ptr<DetailViewController> weak = self();
  dispatch::Queue::main()->afterSeconds(kRepeatSeconds, [weak, left] {
    if (auto s = weak.lock()) s->repeatCursorStep(left);
  });
}

void DetailViewController::didTapUndo() {
  textView_->undoManager().undo();
  // An undo can use up the last undo step and make a redo possible, so both keys are checked
  // again.
  updateAssistantButtons();
}

void DetailViewController::didTapRedo() {
  textView_->undoManager().redo();
  updateAssistantButtons();
}

// The format keys follow the typing attributes, not the text itself, so a toggle must set those
// before calling this.
void DetailViewController::updateAssistantButtons() {
  if (!accessory_) return;
  accessory_->undoButton().setEnabled(textView_->undoManager().canUndo());
  accessory_->redoButton().setEnabled(textView_->undoManager().canRedo());
  const ns::TextAttributes& typing = textView_->typingAttributes();
  auto font = fontOf(typing);
  uint32_t traits = font ? font->symbolicTraits() : 0;
  struct Key {
    bool now;
    // Points at the editor's record of what the key last showed; keys whose state hasn't changed
    // are skipped, which avoids tinting the image again on each call.
    bool* shown;
    ui::Button& button;
    const char* image;
  };
  const Key keys[] = {
      {(traits & kBoldTrait) != 0, &bold_, accessory_->boldButton(), "Bold"},
      {underlined(typing), &underline_, accessory_->underlineButton(), "Underline"},
      {(traits & kItalicTrait) != 0, &italic_, accessory_->italicButton(), "Italic"},
  };
  for (const auto& k : keys) {
    if (k.now == *k.shown) continue;
    if (auto image = ui::Image::named(k.image)) {
      // AlwaysOriginal keeps the tint drawn into the image from being replaced by the button's own
      // colouring.
      if (k.now) image = ImageEffects::imageTintedWithColor(*image, NTAppearance::tintColor())
                             ->withRenderingMode(ui::ImageRenderingMode::AlwaysOriginal);
      k.button.setImage(image);
    }
    k.button.setSelected(k.now);
    *k.shown = k.now;
  }
}

void DetailViewController::didTapBold() {
  toggleCurrentFontTrait(kBoldTrait);
  updateAssistantButtons();
}

void DetailViewController::didTapItalic() {
  toggleCurrentFontTrait(kItalicTrait);
  updateAssistantButtons();
}

// The new font is derived from the typing attributes and given to the whole selection, so the
// typing font alone decides whether the trait goes on or off.
void DetailViewController::toggleCurrentFontTrait(uint32_t trait) {
  ns::TextAttributes typing = textView_->typingAttributes();
  auto font = fontOf(typing);
  if (!font) return;
  // The exclusive or flips one trait and keeps the others: bold and italic is 3, and 3 ^ 2 = 1
  // leaves italic; toggling bold again gives 3.
  auto changed = NotesFont::fontWithTraits(*font, font->symbolicTraits() ^ trait);
  // Nothing has been changed yet, so a font without this trait leaves both the text and the typing
  // attributes as they were.
  if (!changed) {
    presentAlert(NTLocalized("The font type doesn't support this trait"),
                 NTLocalized("You can change the font type in settings"));
    return;
  }
  typing[ns::kFontAttributeName] = ns::AttributeValue(changed);
  // Must come before reformatSelection, which reads the typing attributes back, either to remember
  // them at the end of the text or to restore them after replacing it.
  textView_->setTypingAttributes(typing);
  reformatSelection([&](ns::AttributedString& text, ns::Range range) {
    text.removeAttribute(ns::kFontAttributeName, range);
    text.addAttribute(ns::kFontAttributeName, changed, range);
  });
}

void DetailViewController::didTapUnderline() {
  ns::TextAttributes typing = textView_->typingAttributes();
  bool on = !underlined(typing);
  if (on) typing[ns::kUnderlineStyleAttributeName] = ns::AttributeValue(1);
  else typing.erase(ns::kUnderlineStyleAttributeName);
  textView_->setTypingAttributes(typing);
  reformatSelection([on](ns::AttributedString& text, ns::Range range) {
    if (on) text.addAttribute(ns::kUnderlineStyleAttributeName, 1, range);
    else text.removeAttribute(ns::kUnderlineStyleAttributeName, range);
  });
  updateAssistantButtons();
}

// With a selection, changes a copy of the text and sets it back whole; with only a caret, the text
// is left alone and the format lives in the typing attributes.
void DetailViewController::reformatSelection(const std::function<void(ns::AttributedString&, ns::Range)>& change) {
  ns::Range selection = textView_->selectedRange();
  if (selection.length == 0) {
    // Remembered only at the very end: in a text of length 12, a caret at 12 counts and one at 7
    // doesn't.
    if (selection.location == textView_->attributedText().length()) rememberTypingAttributesAtEnd();
    return;
  }
  // Setting the text back would scroll to its end.
  textView_->setScrollEnabled(false);
  // Read before the text is replaced, because setting the text can reset both the typing
  // attributes and the selection.
  ns::TextAttributes typing = textView_->typingAttributes();
  ns::AttributedString text = textView_->attributedText();
  change(text, selection);
  textView_->setAttributedText(text);
  textView_->setSelectedRange(selection);
  // Comes after the selection is restored, since moving the selection can make the text view take
  // its typing attributes from the text there.
  textView_->setTypingAttributes(typing);
  textView_->setScrollEnabled(true);
}

void DetailViewController::rememberTypingAttributesAtEnd() { typingAttributesAtEnd_ = textView_->typingAttributes(); }

// A format chosen at the end of the text keeps applying to what is typed
// there next, whatever the text view takes from the character before.
void DetailViewController::restoreTypingAttributesAtEnd() {
  ns::Range selection = textView_->selectedRange();
  // Applies only to a bare caret at the end of the text. The remembered format isn't cleared here,
  // so it applies again when the caret comes back to the end.
  if (!typingAttributesAtEnd_ || selection.length > 0 || selection.location != textView_->attributedText().length())
    return;
  textView_->setTypingAttributes(*typingAttributesAtEnd_);
}
