// The text view's data detectors: what a read-only text view shows as
// links and phone numbers, and a tap that opens one.
#include <cmath>

#include "Platform/Foundation/DataDetector.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/TextView.h"

namespace ui {

namespace {

// An address that names its scheme passes through unchanged. Otherwise an @ makes it mail, but
// only when no slash comes before it: find gives npos, larger than any position, for a text
// without a slash, while a slash ahead of the @ means the @ belongs to a web path.
std::string linkAddress(const std::string& text) {
  if (text.find("://") != std::string::npos || text.rfind("mailto:", 0) == 0) return text;
  size_t at = text.find('@');
  if (at != std::string::npos && text.find('/') > at) return "mailto:" + text;
  return "http://" + text;
}

std::string phoneAddress(const std::string& text) {
  std::string out = "tel:";
  for (char c : text) {
    // The plus counts only while nothing follows "tel:" (four characters), so "+1 23-4" gives
    // "tel:+1234" and a plus after the first digit is dropped.
    if ((c >= '0' && c <= '9') || (c == '+' && out.size() == 4)) out += c;
  }
  return out;
}

}  // namespace

// The matches are kept in links_ and searched for again only when the text's version or the
// detectors differ. The reference returned, and the pointers linkAt takes from it, refer to that
// cache, so they hold only until the next search replaces it.
const std::vector<TextView::DetectedLink>& TextView::detectedLinks() const {
  static const std::vector<DetectedLink> none;
  if (editable_) return none;
  uint64_t types = 0;
  if (detectors_ & kDataDetectorLink) types |= ns::kTextCheckingTypeLink;
  if (detectors_ & kDataDetectorPhoneNumber) types |= ns::kTextCheckingTypePhoneNumber;
  if (!types) return none;
  if (links_.found && links_.version == textVersion_ && links_.detectors == detectors_) return links_.links;
  links_ = LinksFound{textVersion_, detectors_, true, {}};
  const std::u16string& units = text_.utf16();
  for (const auto& match : ns::DataDetector(types).matches(units)) {
    std::string text = ns::toUtf8(std::u16string_view(units).substr(match.range.location, match.range.length));
    std::string url = match.type == ns::kTextCheckingTypePhoneNumber ? phoneAddress(text) : linkAddress(text);
    links_.links.push_back({std::move(url), std::move(text), match.range});
  }
  return links_.links;
}

const TextView::DetectedLink* TextView::linkAt(Point location) const {
  const auto& links = detectedLinks();
  if (links.empty()) return nullptr;
  Point origin = textOrigin();
  TextViewLayout& layout = laidOutText();
  size_t nearest = characterIndexAt(location);
  // The character under the finger lies on either side of the nearest
  // place between characters, on the line the finger is on.
  for (size_t index : {nearest, nearest - 1}) {
    // With nearest at 0, nearest - 1 wraps round to the largest size_t, and this test drops it
    // along with the place after the last character.
    if (index >= text_.length()) continue;
    Rect caret = layout.caretRect(index);
    Rect next = layout.caretRect(index + 1);
    double left = origin.x + caret.minX();
    // The next caret stands on another line when this character ends its line; its width is then
    // taken as half the caret's height, 10 for a height of 20.
    double right = next.midY() == caret.midY() ? origin.x + next.minX() : left + caret.height() / 2;
    double top = origin.y + caret.minY();
    if (location.x < left || location.x > right || location.y < top || location.y > top + caret.height()) continue;
    for (const auto& link : links) {
      if (index >= link.range.location && index < link.range.location + link.range.length) return &link;
    }
  }
  return nullptr;
}

bool TextView::openLinkAt(Point location) {
  const DetectedLink* link = linkAt(location);
  if (!link) return false;
  // A delegate that refuses the link still makes the tap count as handled; false means only that
  // no link was there.
  if (auto d = delegate(); d && !d->shouldInteractWithURL(*this, link->url, link->range)) return true;
  Application::shared().openURL(link->url);
  return true;
}

void TextView::drawLinks(cg::ImageContext& context, Point origin) const {
  const auto& links = detectedLinks();
  if (links.empty()) return;
  TextViewLayout& layout = laidOutText();
  const Rect shown = bounds();
  ColorPtr color = tintColor();
  // Line by line: a link may wrap.
  for (const auto& link : links) {
    size_t end = link.range.location + link.range.length;
    size_t start = link.range.location;
    while (start < end) {
      Rect first = layout.caretRect(start);
      if (origin.y + first.minY() > shown.maxY()) return;  // the rest lies below
      // Starting one past start moves every round on by at least one character, so the loop ends.
      size_t next = start + 1;
      while (next < end && layout.caretRect(next).midY() == first.midY()) ++next;
      Rect last = layout.caretRect(next);
      // Where the link wraps, the caret at next is already on the following line, so the right
      // edge is the last character's left plus a third of the line's height, 6 for a height of 18.
      double right = last.midY() == first.midY() ? last.minX() : layout.caretRect(next - 1).minX() + first.height() / 3;
      Rect line(origin.x + first.minX(), origin.y + first.maxY() - 2, right - first.minX(), 1);
      if (line.intersects(shown)) drawing::fill(context, *color, line);
      start = next;
    }
  }
}

}  // namespace ui
