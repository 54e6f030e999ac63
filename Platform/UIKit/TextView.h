// A scrolling, editable rich-text view: attributed text, the attributes
// typed text takes, the selected range (UTF-16), editable and selectable
// flags, data-detector types, container insets, an input accessory view,
// an undo manager, and a delegate that may refuse beginning, ending and
// each change. Typing replaces the selection with text in the typing
// attributes and registers its undo; each change tells the delegate and
// posts "UITextViewTextDidChangeNotification".
//
// The content size follows the laid-out text, and while the view is
// edited it scrolls at its next layout so that the caret shows above the
// bottom inset (the keyboard), as on a phone. The text is laid out only
// down to what is shown or asked for (TextViewLayout), and an edit lays
// out again only the stretch it falls in, so a long text costs memory for
// what is on screen and typing costs time for what is typed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/TextInput.h"
#include "Platform/UIKit/TextInputTraits.h"
#include "Platform/UIKit/TextViewLayout.h"
#include "Platform/UIKit/UndoManager.h"

namespace cg {
class ImageContext;
}

namespace ui {

class TextView;

inline constexpr const char* kTextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

enum DataDetectorTypes : uint32_t {
  kDataDetectorNone = 0,
  kDataDetectorPhoneNumber = 1 << 0,
  kDataDetectorLink = 1 << 1,
  kDataDetectorAddress = 1 << 2,
  kDataDetectorCalendarEvent = 1 << 3,
  kDataDetectorAll = 0xFFFFFFFF,
};

class TextViewDelegate : public ScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidEndEditing(TextView&) {}
  virtual bool shouldChangeText(TextView&, ns::Range range, const std::string& replacement) {
    (void)range;
    (void)replacement;
    return true;
  }
  // Characters `range` (as they were) became `length` others: typing,
  // pasting, cutting, undo and redo, before textViewDidChange. Not told of
  // setAttributedText, whose caller knows.
  virtual void textViewDidReplaceCharacters(TextView&, ns::Range range, size_t length) {
    (void)range;
    (void)length;
  }
  virtual void textViewDidChange(TextView&) {}
  virtual void textViewDidChangeSelection(TextView&) {}
  // The attributes typed text takes were set (a style key, a toggle).
  virtual void textViewDidChangeTypingAttributes(TextView&) {}
  virtual bool shouldInteractWithURL(TextView&, const std::string& url, ns::Range range) {
    (void)url;
    (void)range;
    return true;
  }
};

class TextView : public ScrollView, public TextInput, public TextInputTraits {
 public:
  TextView();
  explicit TextView(const Rect& frame);
  ~TextView() override;
  std::string typeName() const override { return "TextView"; }

  const ns::AttributedString& attributedText() const { return text_; }
  // Moves on with every change of the text, its attributes or its look:
  // while it stays, so does the text.
  uint64_t textVersion() const { return textVersion_; }
  // Replaces the whole text; the selection goes to the end. No delegate call.
  void setAttributedText(const ns::AttributedString& text);
  void setAttributedText(ns::AttributedString&& text);
  std::string text() const { return text_.string(); }
  // The plain text in the view's font and colour.
  void setText(const std::string& text);
  std::shared_ptr<const Font> font() const { return font_; }
  void setFont(std::shared_ptr<const Font> f);
  ColorPtr textColor() const { return textColor_; }
  void setTextColor(ColorPtr c);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) {
    alignment_ = a;
    textChanged();
  }
  const ns::TextAttributes& typingAttributes() const { return typing_; }
  // Tells the delegate.
  void setTypingAttributes(ns::TextAttributes a);

  ns::Range selectedRange() const { return selection_; }
  // Clamped to the text and to whole composed character sequences; tells
  // the delegate.
  void setSelectedRange(ns::Range range);
  bool isEditable() const { return editable_; }
  void setEditable(bool e);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool s) { selectable_ = s; }
  uint32_t dataDetectorTypes() const { return detectors_; }
  void setDataDetectorTypes(uint32_t t) { detectors_ = t; }
  // While the view is not editable, what its detector types name (links,
  // phone numbers) is found in its text and can be tapped: the tap asks
  // the delegate (shouldInteractWithURL) and then the application opens
  // the address, and does nothing else. The address: a link's own, with
  // "http://" before a bare host and "mailto:" before a mail address; a
  // phone number's "tel:" and its digits.
  struct DetectedLink {
    std::string url;
    std::string text;  // as the text shows it
    ns::Range range;
  };
  const std::vector<DetectedLink>& detectedLinks() const;
  EdgeInsets textContainerInset() const { return containerInset_; }
  void setTextContainerInset(EdgeInsets e) {
    containerInset_ = e;
    textChanged();
  }
  bool allowsEditingTextAttributes() const { return allowsAttributes_; }
  void setAllowsEditingTextAttributes(bool a) { allowsAttributes_ = a; }
  std::shared_ptr<View> inputAccessoryView() const override { return accessory_; }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }
  UndoManager& undoManager() { return undo_; }

  void setDelegate(std::weak_ptr<TextViewDelegate> d);
  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }

  // Editing as a person does (through the delegate, with undo).
  void insertText(const std::string& text) override;
  // Typed on a keyboard, key by key: as insertText, but typing that goes
  // on is one undo step with what was typed before it, as in a desktop's
  // editor. A step ends where a word begins after a space or line break,
  // after a pause of kTypingPause seconds on the system's clock
  // (ns::Clock, which a test moves), when the caret moves, and at any
  // other change (a delete, a paste, an undo) or endTypingStep(). Each key
  // is still a change of its own for the delegate.
  void insertTypedText(const std::string& text);
  // Backspace pressed on a keyboard: as deleteBackward, but a run of them
  // is one undo step, ended as typing's is (a pause, a moved caret, any
  // other change; typing too, and a run never joins typing).
  void deleteTypedBackward();
  void endTypingStep() { typingStep_.open = false; }
  static constexpr double kTypingPause = 2;
  void insertAttributedText(const ns::AttributedString& text);
  void deleteBackward() override;
  bool hasText() const override { return text_.length() > 0; }
  void pressReturn() override { insertText("\n"); }
  // Replaces `range` as typing would; false when the delegate refuses.
  bool replace(ns::Range range, const ns::AttributedString& replacement);
  void scrollRangeToVisible(ns::Range range);
  // The edit menu: copy and cut put the selected text on the general
  // pasteboard, with its attributes and pictures beside its plain text;
  // paste inserts the pasteboard's plain text as typing would (subclasses
  // change what paste brings).
  virtual void copy();
  virtual void cut();
  virtual void paste();
  void selectAll();
  // Whether paste takes a picture on the pasteboard (none does here).
  virtual bool pastesImages() const { return false; }

  bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool wantsKeyboard() const override { return editable_; }
  bool isEditing() const { return isFirstResponder() && editable_; }
  // Editing begins; an editable view's caret goes to the place between
  // characters nearest the finger on the laid-out line under it (the end
  // of the text below the last line). A detected link under the finger
  // opens instead.
  bool performTap(Point location) override;
  // The UTF-16 index of that place for a point of the view.
  size_t characterIndexAt(Point location) const;
  // Its text, one of its lines, a detected link's text, or the word
  // "TextView" the screen prints before them; a link is touched on its
  // first character, a line at its end, the view otherwise at the end of
  // the laid-out line across its middle.
  bool matchesText(const std::string& text) const override;
  Point touchPoint(const std::string& text) const override;

  Size sizeThatFits(Size size) const override;
  void layoutSubviews() override;
  // TextView with the text's lines that lie on screen (all of them while
  // the view has no height), each quoted on a line of its own, and how
  // many lie above and below; of a line only partly on screen, its laid-
  // out lines there, "..." marking where it goes on; "(editing)" while typing goes to it,
  // "(read-only)" when it is not editable. A label it carries (a date in
  // its top inset) comes first, on a line of its own, while in sight.
  std::string screenText() const override;
  bool rendersSubviews() const override { return false; }
  void drawRect(const Rect& rect) override;

 private:
  void changed();
  // The screen text of the view and its text's lines in sight.
  std::string textLines() const;
  // Typed text takes the attributes of the character before the caret (at
  // the start, the one after it; of a selection, its first), so a moved
  // caret takes them anew.
  void takeTypingAttributesAtSelection();
  // The detected link under `location`, when the view shows them.
  const DetectedLink* linkAt(Point location) const;
  // Links are underlined in the tint colour.
  void drawLinks(cg::ImageContext& context, Point origin) const;
  bool openLinkAt(Point location);
  // Replaces and registers the inverse change with the undo manager.
  void applyChange(ns::Range range, const ns::AttributedString& replacement);
  // The laid-out text is stale; the content size follows at the next layout.
  void textChanged();
  // Only `range` (of the text before) changed, into `length` characters.
  void textReplaced(ns::Range range, size_t length);
  // While editing, the caret is scrolled into sight at the next layout.
  void showCaretLater();
  // The text laid out in the container's width (kept until the text, its
  // look or the width changes), and where it starts in the content.
  TextViewLayout& laidOutText() const;
  // The selection's highlight, behind the text.
  void drawSelection(cg::ImageContext& context, TextViewLayout& layout, Point origin) const;
  Point textOrigin() const;
  void updateContentSize();

  ns::AttributedString text_;
  std::shared_ptr<const Font> font_;
  ColorPtr textColor_;
  TextAlignment alignment_ = TextAlignment::Natural;
  ns::TextAttributes typing_;
  ns::Range selection_{0, 0};
  bool editable_ = true;
  bool selectable_ = true;
  uint32_t detectors_ = kDataDetectorNone;
  EdgeInsets containerInset_{8, 0, 8, 0};
  bool allowsAttributes_ = false;
  std::shared_ptr<View> accessory_;
  UndoManager undo_;
  std::weak_ptr<TextViewDelegate> delegate_;
  uint64_t textVersion_ = 0;
  // The detected links of the text at a version, kept until it changes.
  struct LinksFound {
    uint64_t version = 0;
    uint32_t detectors = 0;
    bool found = false;
    std::vector<DetectedLink> links;
  };
  mutable LinksFound links_;
  bool caretToShow_ = false;
  // The typing that goes on as one undo step: where its caret is, when
  // its last key came (ns::Clock's uptime, in nanoseconds), and whether
  // that key ended a word.
  struct TypingStep {
    bool open = false;
    size_t caret = 0;
    uint64_t at = 0;
    bool afterSpace = false;
    bool deleting = false;  // a run of Backspaces, not of typing
  };
  TypingStep typingStep_;
  // Whether a key pressed at `now` goes on with the open step (of its
  // kind, with the caret where the step left it, before the pause ends).
  bool goesOnWithStep(bool deleting, uint64_t now) const;
  // Runs `change` as a key of the open step or of a new one; false when
  // it changed nothing.
  bool typeKey(bool joins, const std::function<void()>& change);
  // The change being typed: it joins the open step's undo (joinsStep) or
  // begins one.
  bool typingKeys_ = false, joinsStep_ = false;
  mutable TextViewLayout layout_;
  mutable uint64_t layoutVersion_ = 0;
};

}  // namespace ui
