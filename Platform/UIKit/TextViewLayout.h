// A text view's text, laid out only as far as it is looked at. A note may
// be megabytes long while a screen shows a few hundred characters, and
// pango holds about a hundred bytes for each character it lays out; so
// the text is cut into stretches of whole paragraphs of one paragraph
// style (a few thousand characters each), and a stretch is laid out when
// something at or above its place is asked for: drawing, a line band or a
// caret. What lies below the last stretch laid out is estimated from its
// characters (the content height), so the places of everything from the
// top to what was asked for are exact. Only the layouts looked at last are
// kept (about kLiveCharacters); a stretch laid out once keeps its height.
//
// A paragraph longer than a stretch is laid out a piece at a time: a piece
// is laid out from a line's start over kPieceLength characters, and all its
// lines but the last are kept, the next piece starting where that last one
// did. Lines are broken greedily, so the lines kept are those the whole
// paragraph has, and no layout is longer than a piece: pango's line
// breaking of one layout grows faster than its length (it searches the
// rest of a word for a break), most of all in a line without spaces.
//
// An edit (replaced) keeps what lies before it laid out, and what lies
// after it where the stretches are the same; only the edited stretch (of a
// long paragraph, its pieces from the one before the edit on) is laid out
// again. Typing thus lays out a piece or a stretch per change, however
// long the text or its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ui {

namespace detail {
struct TextPiece;
}
class PictureBudget;

class TextViewLayout {
 public:
  static constexpr size_t kStretchLength = 4096;
  static constexpr size_t kPieceLength = 2048;
  static constexpr size_t kLiveCharacters = 8 * kStretchLength;

  TextViewLayout();
  ~TextViewLayout();
  TextViewLayout(const TextViewLayout&) = delete;
  TextViewLayout& operator=(const TextViewLayout&) = delete;

  // Lays `text` out afresh in `width`; the text must outlive the layout or
  // the next reset, and every change to it is told (replaced).
  void reset(const ns::AttributedString* text, double width, const TextDrawingOptions& options);
  bool isLaidOutIn(double width) const { return text_ && width_ == width; }
  // `range` of the text before the change now holds `length` characters.
  void replaced(ns::Range range, size_t length);

  // The height of the whole text: exact down to the last stretch laid out,
  // estimated below it.
  double height() const;
  // Where a caret before the character at UTF-16 `index` stands.
  Rect caretRect(size_t index);
  // The laid-out lines in [top, bottom), then the line after them, if any.
  std::vector<TextBlock::LineBand> lineBands(double top, double bottom);
  // Draws what lies within `clip` (in the same coordinates as `origin`).
  void draw(cg::ImageContext& context, Point origin, const Rect& clip);

  // Work done, for tests that count rather than time it: the pango layouts
  // made, the characters handed to them, and the most in one.
  struct Work {
    size_t layouts = 0;
    size_t characters = 0;
    size_t longest = 0;
  };
  static Work work();
  static void resetWork();

 private:
  struct Piece;
  struct Stretch;

  // The stretches from `start` (a paragraph's start) on, until `stop` says
  // one starting at a place (with whether it goes on from a cut) is not
  // needed, or the text ends.
  std::vector<Stretch> partition(size_t start, bool cutBefore,
                                 const std::function<bool(size_t start, bool cutBefore)>& stop) const;
  double estimatedHeight(size_t characters, size_t paragraphs) const;
  double spacingBefore(size_t index) const;
  double heightOf(const Stretch& stretch) const;
  // Lays out the next piece of the stretch; false when it is complete.
  bool layOutNextPiece(Stretch& stretch);
  // Lays out stretches from the top until `done` says stop; it gets each
  // piece (stretch, piece index, its top).
  template <class Done>
  void walk(Done done);
  const detail::TextPiece& pieceLayout(Stretch& stretch, size_t piece, double top);
  void keepWithinBudget();

  const ns::AttributedString* text_ = nullptr;
  double width_ = -1;
  TextDrawingOptions options_;
  double lineHeight_ = 20, characterWidth_ = 8;
  std::vector<Stretch> stretches_;
  std::unique_ptr<PictureBudget> pictures_;  // made when a picture is first drawn
  uint64_t uses_ = 0;
  size_t liveCharacters_ = 0;
};

}  // namespace ui
