#include "Platform/UIKit/TextView.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ui {

TextView::TextView() : font_(Font::systemFont(12)), textColor_(Color::black()) {
  typing_[ns::kFontAttributeName] = ns::AttributeValue(font_);
  typing_[ns::kForegroundColorAttributeName] = ns::AttributeValue(textColor_);
}

TextView::TextView(const Rect& frame) : TextView() { setFrame(frame); }

TextView::~TextView() = default;

namespace {
// The line fragments' padding on each side of the text container.
constexpr double kLinePadding = 5;
}  // namespace

void TextView::textChanged() {
  ++textVersion_;
  setNeedsLayout();
  setNeedsDisplay();
}

void TextView::showCaretLater() {
  if (!isEditing()) return;
  caretToShow_ = true;
  setNeedsLayout();
}

void TextView::textReplaced(ns::Range range, size_t length) {
  bool current = layoutVersion_ == textVersion_;
  ++textVersion_;
  if (current) {
    layout_.replaced(range, length);
    layoutVersion_ = textVersion_;
  }
  setNeedsLayout();
  setNeedsDisplay();
}

TextViewLayout& TextView::laidOutText() const {
  double width = std::max(0.0, bounds().width() - containerInset_.left - containerInset_.right - 2 * kLinePadding);
  if (layoutVersion_ != textVersion_ || !layout_.isLaidOutIn(width)) {
    TextDrawingOptions options{font_, textColor_, alignment_};
    // Drawn frame after frame: a picture is decoded aside, not while the
    // screen waits.
    options.decodesPicturesAside = true;
    layout_.reset(&text_, width, options);
    layoutVersion_ = textVersion_;
  }
  return layout_;
}

Point TextView::textOrigin() const { return {containerInset_.left + kLinePadding, containerInset_.top}; }

void TextView::updateContentSize() {
  double height = std::ceil(laidOutText().height()) + containerInset_.top + containerInset_.bottom;
  setContentSize({bounds().width(), height});
}

void TextView::layoutSubviews() {
  ScrollView::layoutSubviews();
  updateContentSize();
  if (caretToShow_) {
    caretToShow_ = false;
    if (isEditing()) scrollRangeToVisible(ns::Range{selection_.location + selection_.length, 0});
  }
}

void TextView::setDelegate(std::weak_ptr<TextViewDelegate> d) {
  delegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

void TextView::setAttributedText(const ns::AttributedString& text) { setAttributedText(ns::AttributedString(text)); }

void TextView::setAttributedText(ns::AttributedString&& text) {
  endTypingStep();
  text_ = std::move(text);
  selection_ = ns::Range{text_.length(), 0};
  takeTypingAttributesAtSelection();
  textChanged();
}

void TextView::setText(const std::string& text) {
  ns::TextAttributes attributes;
  attributes[ns::kFontAttributeName] = ns::AttributeValue(font_);
  attributes[ns::kForegroundColorAttributeName] = ns::AttributeValue(textColor_);
  setAttributedText(ns::AttributedString(text, attributes));
  typing_ = attributes;
}

void TextView::setFont(std::shared_ptr<const Font> f) {
  font_ = f ? std::move(f) : Font::systemFont(12);
  if (text_.length()) text_.addAttribute(ns::kFontAttributeName, ns::AttributeValue(font_), ns::Range{0, text_.length()});
  typing_[ns::kFontAttributeName] = ns::AttributeValue(font_);
  textChanged();
}

void TextView::setTextColor(ColorPtr c) {
  textColor_ = c ? std::move(c) : Color::black();
  if (text_.length())
    text_.addAttribute(ns::kForegroundColorAttributeName, ns::AttributeValue(textColor_), ns::Range{0, text_.length()});
  typing_[ns::kForegroundColorAttributeName] = ns::AttributeValue(textColor_);
  textChanged();
}

void TextView::setSelectedRange(ns::Range range) {
  size_t n = text_.length();
  size_t location = std::min(range.location, n);
  ns::Range clamped{location, std::min(range.length, n - location)};
  // No end falls inside what a person sees as one character (a surrogate
  // pair, an emoji sequence, a letter with its marks): typing there would
  // break it. A caret goes to its start, a selection widens over it.
  const std::u16string& units = text_.utf16();
  clamped = clamped.length == 0 ? ns::Range{ns::rangeOfComposedCharacterSequenceAtIndex(units, location).location, 0}
                                : ns::rangeOfComposedCharacterSequencesForRange(units, clamped);
  if (clamped == selection_) return;
  endTypingStep();
  selection_ = clamped;
  takeTypingAttributesAtSelection();
  showCaretLater();
  if (auto d = delegate()) d->textViewDidChangeSelection(*this);
}

void TextView::setTypingAttributes(ns::TextAttributes a) {
  typing_ = std::move(a);
  if (auto d = delegate()) d->textViewDidChangeTypingAttributes(*this);
}

void TextView::takeTypingAttributesAtSelection() {
  if (text_.length() == 0) return;
  size_t at = selection_.length > 0 || selection_.location == 0 ? selection_.location : selection_.location - 1;
  typing_ = text_.attributesAtIndex(std::min(at, text_.length() - 1));
  // A picture or a link is its own character's, never what is typed next.
  typing_.erase(ns::kAttachmentAttributeName);
  typing_.erase(ns::kLinkAttributeName);
}

void TextView::setEditable(bool e) {
  editable_ = e;
  if (!e && isFirstResponder()) resignFirstResponder();
}

void TextView::changed() {
  setNeedsDisplay();
  if (auto d = delegate()) d->textViewDidChange(*this);
  ns::NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, shared_from_this());
}

bool TextView::replace(ns::Range range, const ns::AttributedString& replacement) {
  if (!editable_) return false;
  size_t n = text_.length();
  if (range.location > n) range.location = n;
  range.length = std::min(range.length, n - range.location);
  auto keep = shared_from_this();
  if (auto d = delegate(); d && !d->shouldChangeText(*this, range, replacement.string())) return false;
  applyChange(range, replacement);
  selection_ = ns::Range{range.location + replacement.length(), 0};
  showCaretLater();
  changed();
  if (auto d = delegate()) d->textViewDidChangeSelection(*this);
  return true;
}

void TextView::applyChange(ns::Range range, const ns::AttributedString& replacement) {
  bool joins = std::exchange(joinsStep_, false);
  if (!typingKeys_) endTypingStep();
  ns::AttributedString old = text_.attributedSubstring(range);
  text_.replaceCharacters(range, replacement);
  textReplaced(range, replacement.length());
  if (auto d = delegate()) d->textViewDidReplaceCharacters(*this, range, replacement.length());
  ns::Range inserted{range.location, replacement.length()};
  std::weak_ptr<Responder> weak = weak_from_this();
  // Undoing puts the old text back, and registers the redo the same way.
  auto undo = [weak, inserted, old] {
    auto self = std::static_pointer_cast<TextView>(weak.lock());
    if (!self) return;
    self->applyChange(inserted, old);
    // The caret goes where the change was, and is shown there with the
    // text around it, however much the text shrank.
    self->selection_ = ns::Range{inserted.location + old.length(), 0};
    self->takeTypingAttributesAtSelection();
    self->showCaretLater();
    self->changed();
    if (auto d = self->delegate()) d->textViewDidChangeSelection(*self);
  };
  if (joins) undo_.registerUndoJoiningLast(std::move(undo));
  else undo_.registerUndo(std::move(undo));
}

void TextView::insertText(const std::string& text) {
  replace(selection_, ns::AttributedString(text, typing_));
}

namespace {
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
}  // namespace

bool TextView::goesOnWithStep(bool deleting, uint64_t now) const {
  const TypingStep& step = typingStep_;
  return step.open && step.deleting == deleting && selection_.length == 0 && selection_.location == step.caret &&
         now - step.at < uint64_t(kTypingPause * 1e9) && undo_.canUndo();
}

bool TextView::typeKey(bool joins, const std::function<void()>& change) {
  const uint64_t before = textVersion_;
  auto keep = shared_from_this();
  typingKeys_ = true;
  joinsStep_ = joins;
  change();
  typingKeys_ = joinsStep_ = false;
  if (textVersion_ != before) return true;
  // Refused: what comes next begins anew.
  endTypingStep();
  return false;
}

void TextView::insertTypedText(const std::string& text) {
  if (text.empty()) return;
  const uint64_t now = ns::Clock::uptimeNanos();
  // A word begun after a space, a pause or a moved caret begins a step.
  bool joins = goesOnWithStep(false, now) && !(typingStep_.afterSpace && !isSpace(text.front()));
  if (typeKey(joins, [&] { insertText(text); }))
    typingStep_ = TypingStep{true, selection_.location, now, isSpace(text.back()), false};
}

void TextView::deleteTypedBackward() {
  const uint64_t now = ns::Clock::uptimeNanos();
  if (typeKey(goesOnWithStep(true, now), [&] { deleteBackward(); }))
    typingStep_ = TypingStep{true, selection_.location, now, false, true};
}

void TextView::insertAttributedText(const ns::AttributedString& text) { replace(selection_, text); }

void TextView::deleteBackward() {
  if (selection_.length > 0) {
    replace(selection_, ns::AttributedString());
    return;
  }
  if (selection_.location == 0) return;
  size_t length = 1;
  const std::u16string& units = text_.utf16();
  char16_t last = units[selection_.location - 1];
  if (last >= 0xDC00 && last <= 0xDFFF && selection_.location >= 2) length = 2;
  replace(ns::Range{selection_.location - length, length}, ns::AttributedString());
}

void TextView::scrollRangeToVisible(ns::Range range) {
  // The line of the range's start, with the text's insets around it; the
  // text is laid out down to it first, so the content size holds it.
  Rect caret = laidOutText().caretRect(std::min(range.location, text_.length()));
  updateContentSize();
  double height = caret.height() > 0 ? caret.height() : std::ceil(drawing::lineSize("X", *font_).height);
  double top = textOrigin().y + caret.minY();
  scrollRectToVisible(Rect(0, top, bounds().width(), height), false);
}

void TextView::copy() {
  if (selection_.length == 0) return;
  Pasteboard::general().setAttributedString(text_.attributedSubstring(selection_));
}

void TextView::cut() {
  if (selection_.length == 0 || !editable_) return;
  copy();
  replace(selection_, ns::AttributedString());
}

void TextView::paste() {
  if (auto text = Pasteboard::general().string()) insertText(*text);
}

void TextView::selectAll() { setSelectedRange(ns::Range{0, text_.length()}); }

bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (editable_) {
    if (auto d = delegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
  }
  if (!ScrollView::becomeFirstResponder()) return false;
  if (editable_) {
    showCaretLater();
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
    ns::NotificationCenter::defaultCenter().post(kTextViewTextDidBeginEditingNotification, shared_from_this());
  }
  return true;
}

bool TextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  bool wasEditing = editable_;
  if (wasEditing) {
    if (auto d = delegate(); d && !d->textViewShouldEndEditing(*this)) return false;
  }
  if (!ScrollView::resignFirstResponder()) return false;
  if (wasEditing) {
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
    ns::NotificationCenter::defaultCenter().post(kTextViewTextDidEndEditingNotification, shared_from_this());
  }
  return true;
}

bool TextView::performTap(Point location) {
  if (openLinkAt(location)) return true;
  if (View::performTap(location)) return true;
  if (editable_) setSelectedRange(ns::Range{characterIndexAt(location), 0});
  return becomeFirstResponder();
}

size_t TextView::characterIndexAt(Point location) const {
  Point origin = textOrigin();
  double x = location.x - origin.x, y = location.y - origin.y;
  TextViewLayout& layout = laidOutText();
  const std::u16string& units = text_.utf16();
  const auto bands = layout.lineBands(y, y);
  for (size_t b = 0; b < bands.size(); ++b) {
    const auto& band = bands[b];
    if (y >= band.bottom) continue;
    size_t end = band.start + band.length;
    // A line break ends its line but is no place on it; a line wrapped by
    // width ends where the next one starts, which belongs to that one.
    if (end > band.start && units[end - 1] == u'\n') --end;
    bool wrapped = b + 1 < bands.size() && bands[b + 1].start <= end && !(end < units.size() && units[end] == u'\n');
    size_t last = wrapped ? std::max(band.start, end - 1) : end;
    size_t nearest = band.start;
    double nearestDistance = INFINITY;
    for (size_t i = band.start; i <= last; ++i) {
      // Never between the halves of a character beyond U+FFFF.
      if (i > band.start && i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF) continue;
      double distance = std::abs(layout.caretRect(i).minX() - x);
      if (distance < nearestDistance) {
        nearest = i;
        nearestDistance = distance;
      }
    }
    return nearest;
  }
  return units.size();
}

Size TextView::sizeThatFits(Size size) const {
  TextDrawingOptions options{font_, textColor_};
  Size s = boundingSize(text_, size.width > 0 ? size.width : 0, options);
  return {size.width > 0 ? size.width : std::ceil(s.width),
          std::ceil(s.height) + containerInset_.top + containerInset_.bottom};
}

namespace {
// Calls `line(start, end)` for each of the text's lines (split at line
// breaks) by its UTF-16 range: a long text is never copied to be printed
// or searched.
// From the line starting at `start`, until `line` returns false.
template <class Line>
void forEachLine(const std::u16string& units, size_t start, Line line) {
  while (true) {
    size_t end = ns::findUnit(units, u'\n', start);
    if (end == std::u16string::npos) {
      line(start, units.size());
      return;
    }
    if (!line(start, end)) return;
    start = end + 1;
  }
}

std::string utf8Of(const std::u16string& units, size_t from, size_t to) {
  return ns::toUtf8(std::u16string_view(units).substr(from, to - from));
}

bool isBlank(char16_t u) { return u == u' ' || u == u'\t'; }

// The first of the text's lines that is `wanted`: its end, or npos. Else the
// first that is `wanted` but for spaces at its end, which a printed line
// does not show and a typed command loses ("tap Lundi, " for "Lundi, ").
size_t endOfLine(const std::u16string& units, const std::u16string& wanted) {
  size_t found = std::u16string::npos;
  forEachLine(units, 0, [&](size_t start, size_t end) {
    if (end - start == wanted.size() && std::u16string_view(units).substr(start, end - start) == wanted) found = end;
    return found == std::u16string::npos;
  });
  size_t bare = wanted.size();
  while (bare > 0 && isBlank(wanted.at(bare - 1))) --bare;
  if (found != std::u16string::npos || bare == 0) return found;
  const std::u16string_view core = std::u16string_view(wanted).substr(0, bare);
  forEachLine(units, 0, [&](size_t start, size_t end) {
    size_t last = end;
    while (last > start && isBlank(units[last - 1])) --last;
    if (std::u16string_view(units).substr(start, last - start) == core) found = end;
    return found == std::u16string::npos;
  });
  return found;
}

std::string linesText(int count) { return count == 1 ? "1 line" : std::to_string(count) + " lines"; }

// The characters from `from` to `to` as a person sees them: a picture in
// the text (at its U+FFFC) as "[picture W x H pixels]", any other
// attachment by its name.
std::string seenCharacters(const ns::AttributedString& text, size_t from, size_t to) {
  const std::u16string& units = text.utf16();
  std::string out;
  size_t start = from;
  for (size_t at = ns::findUnit(units, ns::kAttachmentCharacter, from); at < to;
       at = ns::findUnit(units, ns::kAttachmentCharacter, at + 1)) {
    auto attachment = text.attributeAtIndex(ns::kAttachmentAttributeName, at).as<TextAttachment>();
    if (!attachment) continue;
    out += utf8Of(units, start, at);
    if (auto size = attachment->imageSize())
      out += "[picture " + std::to_string(size->first) + " x " + std::to_string(size->second) + " pixels]";
    else
      out += "[attachment " + attachment->preferredFilename() + "]";
    start = at + 1;
  }
  return out + utf8Of(units, start, to);
}

// A read-only view's detected links (what a tap on them opens) show
// between these on every screen, a pipe's too: "call <555 123 4567>".
constexpr const char* kLinkStart = "<";
constexpr const char* kLinkEnd = ">";

// The characters from `from` to `to`, with their bold, italic and underlined runs
// marked when the screen shows styles (ScreenText::kStyleMark). A detected
// link (`links`, in the order of the text) shows between the link marks,
// which any reader sees, and underlined where styles show, as the window
// draws it.
std::string shownCharacters(const ns::AttributedString& text, size_t from, size_t to,
                            const std::vector<TextView::DetectedLink>& links) {
  const bool styles = ScreenText::markingStyles();
  std::string out;
  int shown = 0;
  auto mark = [&](int style) {
    if (!styles || style == shown) return;
    out += ScreenText::kStyleMark;
    out += char('0' + style);
    shown = style;
  };
  auto put = [&](size_t a, size_t b, int added) {
    if (a >= b) return;
    if (!styles) {
      out += seenCharacters(text, a, b);
      return;
    }
    text.enumerateAttributes(ns::Range{a, b - a}, 0, [&](const ns::TextAttributes& attributes, ns::Range run, bool*) {
      auto found = attributes.find(ns::kFontAttributeName);
      auto font = found == attributes.end() ? nullptr : found->second.as<Font>();
      auto underline = attributes.find(ns::kUnderlineStyleAttributeName);
      bool underlined = underline != attributes.end() && underline->second.boolValue();
      mark((font && font->isBold() ? 1 : 0) | (font && font->isItalic() ? 2 : 0) | (underlined ? 4 : 0) | added);
      out += seenCharacters(text, run.location, run.location + run.length);
    });
  };
  size_t at = from;
  for (const auto& link : links) {
    const size_t start = link.range.location, end = start + link.range.length;
    if (end <= at || start >= to) continue;
    put(at, std::max(start, at), 0);
    // A link cut by the edge of the sight is marked on the side it shows.
    if (start >= at) {
      mark(0);
      out += kLinkStart;
    }
    put(std::max(start, at), std::min(end, to), 4);
    if (end <= to) {
      mark(0);
      out += kLinkEnd;
    }
    at = std::min(end, to);
  }
  put(at, to, 0);
  mark(0);
  return out;
}

}  // namespace

std::string TextView::screenText() const {
  // A label the view carries in its inset above the text (a note's date)
  // is told first, as it is seen, while it is in sight.
  std::string carried;
  const Rect sight = bounds();
  for (const auto& subview : subviews()) {
    auto* label = dynamic_cast<const Label*>(subview.get());
    if (!label || label->isHidden() || label->alpha() <= 0.01) continue;
    if (label->frame().maxY() <= sight.minY() || (sight.height() > 0 && label->frame().minY() >= sight.maxY())) continue;
    if (std::string shown = label->screenText(); !shown.empty()) carried += shown + "\n";
  }
  return carried + textLines();
}

std::string TextView::textLines() const {
  std::string out = "TextView";
  if (isEditing()) out += " (editing)";
  else if (!editable_) out += " (read-only)";
  if (text_.length() == 0) return out + " \"\"";
  const std::u16string& units = text_.utf16();
  // The links a read-only view shows, in the order of the text.
  std::vector<DetectedLink> links = detectedLinks();
  std::stable_sort(links.begin(), links.end(),
                   [](const DetectedLink& a, const DetectedLink& b) { return a.range.location < b.range.location; });
  // What lies between the top of the bounds and the bottom inset (the
  // keyboard): the laid-out lines there name the text's lines on screen.
  size_t firstShown = 0, lastShown = text_.length();
  double top = contentOffset().y - textOrigin().y;
  double bottom = top + bounds().height() - contentInset().bottom;
  std::vector<TextBlock::LineBand> shownBands;
  if (bounds().height() > 0) {
    for (const auto& band : laidOutText().lineBands(top, bottom)) {
      if (band.bottom <= top || band.top >= bottom) continue;
      if (shownBands.empty()) firstShown = band.start;
      lastShown = band.start + band.length;
      shownBands.push_back(band);
    }
    if (shownBands.empty()) firstShown = lastShown = text_.length() + 1;  // nothing shows
  }
  // The empty line after a final line break has no laid-out line of its
  // own: it is in sight where a caret at the end of the text is. Asked
  // only when the line before it is in sight, so that a long text is not
  // laid out to its end for it.
  bool emptyLastLineShown = false;
  if (!shownBands.empty() && lastShown == units.size() && units.back() == u'\n') {
    const double caret = laidOutText().caretRect(units.size()).midY();
    emptyLastLineShown = caret > top && caret < bottom;
  }
  // The lines above and below are counted, not walked: a long note has
  // many thousands, and the screen is shown after every change.
  const std::u16string_view all(units);
  const size_t firstLine = firstShown >= units.size() ? units.size() : firstShown;
  const size_t lineBefore = firstLine == 0 ? std::u16string::npos : all.rfind(u'\n', firstLine - 1);
  const size_t from = lineBefore == std::u16string::npos ? 0 : lineBefore + 1;
  int above = static_cast<int>(ns::countUnit(all.substr(0, from), u'\n'));
  int below = 0;
  forEachLine(units, from, [&](size_t start, size_t end) {
    if (end < firstShown) {
      ++above;
      return true;
    }
    const bool shownEmptyLastLine = emptyLastLineShown && start == units.size();
    if (!shownEmptyLastLine && (start > lastShown || (start == lastShown && start > firstShown))) {
      below = 1 + static_cast<int>(ns::countUnit(all.substr(start), u'\n'));
      return false;
    }
    if (above && out.find('\n') == std::string::npos) out += "\n  " + linesText(above) + " above";
    bool whole = shownBands.empty() || shownEmptyLastLine || (start >= firstShown && end <= lastShown);
    if (whole) {
      out += "\n  \"" + shownCharacters(text_, start, end, links) + "\"";
      return true;
    }
    // A line longer than the sight (one long paragraph): only its laid-
    // out lines in sight, "..." where it goes on out of sight.
    for (const auto& band : shownBands) {
      size_t from = std::max(band.start, start), to = std::min(band.start + band.length, end);
      if (from > to || (from == to && band.length > 0)) continue;
      out += "\n  \"" + std::string(from > start ? "..." : "") + shownCharacters(text_, from, to, links) +
             (to < end ? "..." : "") + "\"";
    }
    return true;
  });
  if (out.find('\n') == std::string::npos && above) out += "\n  " + linesText(above) + " above";
  if (below) out += "\n  " + linesText(below) + " below";
  return out;
}

Point TextView::touchPoint(const std::string& text) const {
  Point origin = textOrigin();
  for (const auto& link : detectedLinks()) {
    if (link.text != text) continue;
    Rect first = laidOutText().caretRect(link.range.location);
    return {origin.x + first.minX() + 1, origin.y + first.midY()};
  }
  std::u16string wanted = ns::toUtf16(text);
  if (wanted != text_.utf16()) {
    size_t end = endOfLine(text_.utf16(), wanted);
    if (end != std::u16string::npos) {
      Rect caret = laidOutText().caretRect(end);
      return {origin.x + caret.minX(), origin.y + caret.midY()};
    }
  }
  // The view by its name or whole text: at the right edge of its middle,
  // the end of the laid-out line there, as a line is touched at its end.
  return {bounds().maxX() - 1, ScrollView::touchPoint(text).y};
}

bool TextView::matchesText(const std::string& text) const {
  if (ScrollView::matchesText(text)) return true;
  if (text.empty()) return false;
  if (text == typeName()) return true;
  for (const auto& link : detectedLinks()) {
    if (link.text == text) return true;
  }
  std::u16string wanted = ns::toUtf16(text);
  return wanted == text_.utf16() || endOfLine(text_.utf16(), wanted) != std::u16string::npos;
}

}  // namespace ui
