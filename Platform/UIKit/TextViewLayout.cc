#include "Platform/UIKit/TextViewLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/UIKit/PictureBudget.h"
#include "Platform/UIKit/detail/TextPiece.h"

namespace ui {

namespace {

std::atomic<size_t> layoutsMade{0};
std::atomic<size_t> charactersLaidOut{0};
std::atomic<size_t> longestLayout{0};

void countLayout(size_t characters) {
  ++layoutsMade;
  charactersLaidOut += characters;
  size_t longest = longestLayout.load();
  while (characters > longest && !longestLayout.compare_exchange_weak(longest, characters)) {
  }
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

struct TextViewLayout::Piece {
  size_t start = 0;
  size_t length = 0;  // the characters it covers, its line break included
  double height = 0;
  std::unique_ptr<detail::TextPiece> laidOut;  // dropped when not looked at for a while
  uint64_t used = 0;
  size_t end() const { return start + length; }
};

struct TextViewLayout::Stretch {
  size_t start = 0;
  size_t length = 0;
  std::shared_ptr<const ParagraphStyle> style;
  bool continues = false;      // cut for length from the stretch before, in the same style
  bool longParagraph = false;  // one paragraph, laid out a piece at a time
  bool last = false;           // ends the text: a line break at its end shows an empty line
  double estimate = 0;         // its height before it is laid out
  std::vector<Piece> pieces;   // laid out so far, from its start
  bool complete = false;       // the pieces cover it
  size_t end() const { return start + length; }
  size_t laidOutEnd() const { return pieces.empty() ? start : pieces.back().end(); }
  double lineSpacing() const { return style ? style->lineSpacing() : 0; }
};

TextViewLayout::TextViewLayout() = default;
TextViewLayout::~TextViewLayout() = default;

TextViewLayout::Work TextViewLayout::work() { return Work{layoutsMade, charactersLaidOut, longestLayout}; }

void TextViewLayout::resetWork() {
  layoutsMade = 0;
  charactersLaidOut = 0;
  longestLayout = 0;
}

void TextViewLayout::reset(const ns::AttributedString* text, double width, const TextDrawingOptions& options) {
  text_ = text;
  pictures_.reset();
  width_ = width;
  options_ = options;
  // Rough figures of the default font, only for what is not laid out yet.
  double size = options.defaultFont ? options.defaultFont->pointSize() : 17;
  lineHeight_ = std::ceil(size * 1.2);
  characterWidth_ = size * 0.5;
  stretches_ = partition(0, false, [](size_t, bool) { return false; });
  liveCharacters_ = 0;
}

double TextViewLayout::estimatedHeight(size_t characters, size_t paragraphs) const {
  double lines = double(paragraphs);
  if (width_ > 0) lines = std::max(lines, std::ceil(double(characters) * characterWidth_ / width_));
  return lines * lineHeight_;
}

std::vector<TextViewLayout::Stretch> TextViewLayout::partition(
    size_t start, bool cutBefore, const std::function<bool(size_t start, bool cutBefore)>& stop) const {
  std::vector<Stretch> out;
  const std::u16string& units = text_->utf16();
  const size_t n = units.size();
  if (n == 0) {
    Stretch empty;
    empty.last = true;
    empty.estimate = lineHeight_;
    out.push_back(std::move(empty));
    return out;
  }
  // The paragraph style at each place asked (in increasing order), read
  // from the runs only as far as the stretches go: an edit remakes a few
  // stretches, and a text formatted at every character has as many runs.
  size_t runIndex = 0, runStart = 0;
  auto styleAt = [&](size_t index) -> std::shared_ptr<const ParagraphStyle> {
    while (runIndex < text_->runCount() && runStart + text_->run(runIndex).length <= index)
      runStart += text_->run(runIndex++).length;
    if (runIndex >= text_->runCount()) return nullptr;
    const ns::TextAttributes& attributes = *text_->run(runIndex).attributes;
    auto it = attributes.find(ns::kParagraphStyleAttributeName);
    return it == attributes.end() ? nullptr : it->second.as<ParagraphStyle>();
  };

  // Whole paragraphs of one style, up to kStretchLength characters; a style
  // with space around its paragraphs has each on its own, and a longer
  // paragraph is a stretch of its own.
  while (start < n && !stop(start, cutBefore)) {
    Stretch stretch;
    stretch.start = start;
    stretch.style = styleAt(start);
    stretch.continues = cutBefore;
    bool alone = stretch.style &&
                 (stretch.style->paragraphSpacing() > 0 || stretch.style->paragraphSpacingBefore() > 0);
    size_t end = start;
    bool cut = false;
    while (end < n) {
      size_t newline = units.find(u'\n', end);
      size_t paragraphEnd = newline == std::u16string::npos ? n : newline + 1;
      if (end == start && paragraphEnd - start > kStretchLength) {
        stretch.longParagraph = true;
        stretch.estimate = estimatedHeight(paragraphEnd - start, 1);
        end = paragraphEnd;
        break;
      }
      if (paragraphEnd - start > kStretchLength) {
        cut = true;  // the next paragraph starts the next stretch, in the same style
        break;
      }
      stretch.estimate += estimatedHeight(paragraphEnd - end, 1);
      end = paragraphEnd;
      if (alone || end >= n || !detail::sameStyle(styleAt(end), stretch.style)) break;
    }
    stretch.length = end - start;
    stretch.last = end >= n;
    cutBefore = cut;
    out.push_back(std::move(stretch));
    start = end;
  }
  return out;
}

double TextViewLayout::spacingBefore(size_t index) const {
  if (index == 0) return 0;
  const Stretch& stretch = stretches_[index];
  if (stretch.continues) return stretch.lineSpacing();
  const Stretch& previous = stretches_[index - 1];
  double spacing = previous.style ? previous.style->paragraphSpacing() : 0;
  if (stretch.style) spacing += stretch.style->paragraphSpacingBefore();
  return spacing;
}

double TextViewLayout::heightOf(const Stretch& stretch) const {
  if (stretch.pieces.empty()) return stretch.estimate;
  double height = 0;
  for (size_t i = 0; i < stretch.pieces.size(); ++i) height += (i ? stretch.lineSpacing() : 0) + stretch.pieces[i].height;
  if (!stretch.complete)
    height += stretch.lineSpacing() + estimatedHeight(stretch.end() - stretch.laidOutEnd(), 1);
  return height;
}

double TextViewLayout::height() const {
  double height = 0;
  for (size_t i = 0; i < stretches_.size(); ++i) height += spacingBefore(i) + heightOf(stretches_[i]);
  return height;
}

namespace {

// What a piece shows of its characters: the stretch's own line break ends
// in the next stretch's space, so only the text's last stretch shows it.
ns::Range shownRange(const std::u16string& units, size_t start, size_t end, bool endsStretch, bool endsText) {
  ns::Range shown{start, end - start};
  if (endsStretch && !endsText && shown.length > 0 && units[end - 1] == u'\n') --shown.length;
  return shown;
}

}  // namespace

bool TextViewLayout::layOutNextPiece(Stretch& stretch) {
  if (stretch.complete) return false;
  const std::u16string& units = text_->utf16();
  const size_t from = stretch.laidOutEnd();
  const bool startsParagraph = from == stretch.start;
  auto make = [&](ns::Range shown) {
    countLayout(shown.length);
    return detail::layOutPiece(*text_, shown, width_, options_, stretch.style, startsParagraph);
  };
  Piece piece;
  piece.start = from;
  std::unique_ptr<detail::TextPiece> laidOut;
  if (!stretch.longParagraph || stretch.end() - from <= kPieceLength) {
    laidOut = make(shownRange(units, from, stretch.end(), true, stretch.last));
    piece.length = stretch.end() - from;
    stretch.complete = true;
  } else {
    size_t cut = from + kPieceLength;
    if (isHighSurrogate(units[cut - 1])) --cut;  // never between the halves of a character
    laidOut = make(ns::Range{from, cut - from});
    // Its last line may go on past the cut: the piece ends where that line
    // starts, and the next piece lays it out whole. The lines before it are
    // the paragraph's own (lines are broken greedily) and are kept as they
    // were laid out.
    size_t lastLine = laidOut->lastLineStart();
    if (lastLine > from && lastLine < cut) {
      cut = lastLine;
      laidOut->shownLines = laidOut->layout->lineCount() - 1;
    }
    piece.length = cut - from;
  }
  piece.height = laidOut->height();
  piece.laidOut = std::move(laidOut);
  piece.used = ++uses_;
  liveCharacters_ += piece.length;
  stretch.pieces.push_back(std::move(piece));
  keepWithinBudget();
  return true;
}

void TextViewLayout::keepWithinBudget() {
  while (liveCharacters_ > kLiveCharacters) {
    Piece* oldest = nullptr;
    for (auto& stretch : stretches_)
      for (auto& piece : stretch.pieces)
        if (piece.laidOut && piece.used != uses_ && (!oldest || piece.used < oldest->used)) oldest = &piece;
    if (!oldest) return;
    oldest->laidOut.reset();
    liveCharacters_ -= std::min(liveCharacters_, oldest->length);
  }
}

const detail::TextPiece& TextViewLayout::pieceLayout(Stretch& stretch, size_t index, double top) {
  Piece& piece = stretch.pieces[index];
  if (!piece.laidOut) {
    bool endsStretch = stretch.complete && index + 1 == stretch.pieces.size();
    ns::Range shown = shownRange(text_->utf16(), piece.start, piece.end(), endsStretch, stretch.last);
    countLayout(shown.length);
    piece.laidOut = detail::layOutPiece(*text_, shown, width_, options_, stretch.style, piece.start == stretch.start);
    liveCharacters_ += piece.length;
  }
  piece.used = ++uses_;
  piece.laidOut->y = top;
  const detail::TextPiece& laidOut = *piece.laidOut;
  keepWithinBudget();
  return laidOut;
}

template <class Done>
void TextViewLayout::walk(Done done) {
  if (!text_) return;
  double y = 0;
  for (size_t i = 0; i < stretches_.size(); ++i) {
    Stretch& stretch = stretches_[i];
    y += spacingBefore(i);
    for (size_t j = 0;; ++j) {
      if (j == stretch.pieces.size() && !layOutNextPiece(stretch)) break;
      if (j > 0) y += stretch.lineSpacing();
      if (done(stretch, j, y)) return;
      y += stretch.pieces[j].height;
    }
  }
}

Rect TextViewLayout::caretRect(size_t index) {
  Rect caret(0, 0, 0, 0);
  walk([&](Stretch& stretch, size_t j, double top) {
    const Piece& piece = stretch.pieces[j];
    bool lastPiece = stretch.last && stretch.complete && j + 1 == stretch.pieces.size();
    if (index >= piece.end() && !lastPiece) return false;
    caret = pieceLayout(stretch, j, top).caretRect(std::min(index, piece.end()));
    return true;
  });
  return caret;
}

std::vector<TextBlock::LineBand> TextViewLayout::lineBands(double top, double bottom) {
  std::vector<TextBlock::LineBand> out;
  walk([&](Stretch& stretch, size_t j, double pieceTop) {
    if (pieceTop + stretch.pieces[j].height < top) return false;
    pieceLayout(stretch, j, pieceTop).appendLineBands(out);
    // Done with a line past the range: the next piece is not laid out
    // for it when this one holds it.
    return pieceTop >= bottom || (!out.empty() && out.back().top >= bottom);
  });
  return out;
}

void TextViewLayout::draw(cg::ImageContext& context, Point origin, const Rect& clip) {
  double top = clip.minY() - origin.y, bottom = clip.maxY() - origin.y;
  walk([&](Stretch& stretch, size_t j, double pieceTop) {
    if (pieceTop >= bottom) return true;
    if (pieceTop + stretch.pieces[j].height < top) return false;
    const detail::TextPiece& piece = pieceLayout(stretch, j, pieceTop);
    // Which pictures are decoded is worked out for the whole text, once
    // one is to be drawn, and again after an edit.
    if (!piece.images.empty() && !pictures_) pictures_ = std::make_unique<PictureBudget>(*text_);
    piece.draw(context, origin, clip, pictures_ ? *pictures_ : PictureBudget::none());
    return false;
  });
}

void TextViewLayout::replaced(ns::Range range, size_t length) {
  if (!text_) return;
  pictures_.reset();
  std::vector<Stretch> old = std::move(stretches_);
  stretches_.clear();
  const ptrdiff_t delta = ptrdiff_t(length) - ptrdiff_t(range.length);
  const size_t insertedEnd = range.location + length;
  // The partition is made again from the stretch before the edited one (an
  // edit may let its paragraphs join that one) until a stretch starts
  // where one started before, past the edit: from there on it is the same.
  size_t first = 0;
  while (first + 1 < old.size() && old[first + 1].start <= range.location) ++first;
  if (first > 0) --first;
  if (old.empty()) return reset(text_, width_, options_);
  for (size_t i = 0; i < first; ++i) stretches_.push_back(std::move(old[i]));
  size_t resume = old.size();
  auto oldAt = [&](size_t start) -> Stretch* {
    auto it = std::lower_bound(old.begin() + ptrdiff_t(first), old.end(), start,
                               [](const Stretch& s, size_t value) { return s.start < value; });
    return it != old.end() && it->start == start ? &*it : nullptr;
  };
  auto remade = partition(old[first].start, old[first].continues, [&](size_t start, bool cutBefore) {
    if (start < insertedEnd || start == 0) return false;
    Stretch* same = oldAt(size_t(ptrdiff_t(start) - delta));
    if (!same || same->start < range.end() || same->continues != cutBefore) return false;
    resume = size_t(same - old.data());
    return true;
  });
  auto same = [](const Stretch& a, const Stretch& b) {
    return a.length == b.length && a.longParagraph == b.longParagraph && a.last == b.last &&
           detail::sameStyle(a.style, b.style);
  };
  for (Stretch& stretch : remade) {
    Stretch* before = oldAt(stretch.start);
    if (stretch.end() <= range.location && before && same(*before, stretch)) {
      // Before the change: laid out as it was.
      stretch.pieces = std::move(before->pieces);
      stretch.complete = before->complete;
    } else if (stretch.longParagraph && before && before->longParagraph &&
               detail::sameStyle(before->style, stretch.style)) {
      // Within a long paragraph: its lines before the edited one stay. The
      // piece just before the edit goes too, as the edited line's first
      // word may now fit at the end of that piece's last line.
      size_t keep = 0;
      while (keep < before->pieces.size() && before->pieces[keep].end() <= range.location) ++keep;
      if (keep > 0) --keep;
      before->pieces.resize(keep);
      stretch.pieces = std::move(before->pieces);
    }
    stretches_.push_back(std::move(stretch));
  }
  // After it: the same characters, moved.
  for (size_t i = resume; i < old.size(); ++i) {
    Stretch& stretch = old[i];
    stretch.start = size_t(ptrdiff_t(stretch.start) + delta);
    for (Piece& piece : stretch.pieces) {
      piece.start = size_t(ptrdiff_t(piece.start) + delta);
      if (piece.laidOut) piece.laidOut->start = piece.start;
    }
    stretches_.push_back(std::move(stretch));
  }
  if (stretches_.empty()) return reset(text_, width_, options_);
  liveCharacters_ = 0;
  for (const Stretch& stretch : stretches_)
    for (const Piece& piece : stretch.pieces)
      if (piece.laidOut) liveCharacters_ += piece.length;
}

}  // namespace ui
