// One pango layout of rich text: paragraphs of one paragraph style (or a
// part of one long paragraph), laid out in a width. TextBlock stacks them
// for a whole text; TextViewLayout makes only those it is asked about.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/TextLayout.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ui {
class PictureBudget;
class TextAttachment;
}

namespace ui::detail {

// An attachment's image as laid out inline: the size its header declares,
// a pixel a point, narrowed to the width the text has. Nothing of it is
// decoded until it is drawn (DecodedPictures.h).
struct InlineImage {
  std::shared_ptr<const TextAttachment> picture;  // a PNG; null for a file that is no picture
  Size size;
};

struct TextPiece {
  std::unique_ptr<cg::TextLayout> layout;
  size_t start = 0;  // UTF-16 index of the first character
  std::string utf8;  // the characters, for index conversions
  double x = 0, y = 0;
  std::vector<InlineImage> images;
  // Its pictures not decoded yet are decoded aside (TextDrawingOptions).
  bool picturesAside = false;
  // How many of its lines it shows, from the first; 0: all. A piece of a
  // long paragraph leaves out its last line, which the next piece lays out
  // whole.
  int shownLines = 0;

  // The height of the lines it shows.
  double height() const;

  // A caret before UTF-16 index `index` of the text, from the piece's place.
  Rect caretRect(size_t index) const;
  // The lines it shows, from the piece's place.
  void appendLineBands(std::vector<TextBlock::LineBand>& out) const;
  // The UTF-16 index where its last laid-out line starts, shown or not.
  size_t lastLineStart() const;
  // Draws its text and the pictures `pictures` lets be decoded; the others
  // as a frame that says why.
  void draw(cg::ImageContext& context, Point origin, const Rect& clip, const PictureBudget& pictures) const;
};

// The pieces a whole text is laid out in, stacked as TextBlock stacks
// them, made one at a time: what is done with one can be let go before the
// next is made, so a long text never needs all its layouts at once.
class TextPieceWalk {
 public:
  // `text` must outlive the walk.
  TextPieceWalk(const ns::AttributedString& text, double width, const TextDrawingOptions& options = {});
  // The next piece, with its y set below the one before; null at the end
  // (at least one piece comes, also for no text).
  std::unique_ptr<TextPiece> next();
  // The UTF-16 index up to which the text is laid out.
  size_t laidOut() const { return next_; }

 private:
  ns::Range nextStretch(bool* full);

  const ns::AttributedString& text_;
  double width_;
  TextDrawingOptions options_;
  int linesLeft_;
  size_t next_ = 0;
  bool started_ = false, done_ = false;
  bool continues_ = false;  // the piece before ended a stretch cut for its length
  double y_ = 0;
  std::shared_ptr<const ParagraphStyle> previous_;
};

// The paragraph style of the character at `index` (none at the end).
std::shared_ptr<const ParagraphStyle> paragraphStyleAt(const ns::AttributedString& text, size_t index);
bool sameStyle(const std::shared_ptr<const ParagraphStyle>& a, const std::shared_ptr<const ParagraphStyle>& b);

// Lays out `shown` of `text` in `width` (0: unbounded) in `style`: its
// indents (x is the head indent), alignment and line spacing; the first
// line's indent only when `startsParagraph`. y is left 0.
std::unique_ptr<TextPiece> layOutPiece(const ns::AttributedString& text, ns::Range shown, double width,
                                       const TextDrawingOptions& options,
                                       const std::shared_ptr<const ParagraphStyle>& style, bool startsParagraph,
                                       int maximumLines = 0);

}  // namespace ui::detail
