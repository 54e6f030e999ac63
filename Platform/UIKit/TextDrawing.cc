/*
 * Lays out attributed text as a stack of pieces, one below the other, and measures and draws it.
 * TextPieceWalk cuts the text into stretches that share a paragraph style, layOutPiece turns each
 * into runs and a cg::TextLayout, and TextBlock keeps the pieces and answers for the whole. The
 * walk carries its position, height and remaining lines from piece to piece, so pieces have to be
 * produced in order. Callers use UTF-16 indexes while the layouts use UTF-8 byte offsets, and each
 * piece converts between them. layoutText takes a separate path, with a single layout and no
 * inline images.
 */
#include "Platform/UIKit/TextDrawing.h"

#include <algorithm>
#include <limits>
#include <cmath>

#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Graphics/ImageHeader.h"
#include "Platform/UIKit/DecodedPictures.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/PictureBudget.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/detail/TextPiece.h"

namespace ui {

cg::Rgba rgba(const Color& c) { return {c.redComponent(), c.greenComponent(), c.blueComponent(), c.alpha()}; }

cg::TextStyle textStyle(const Font& font, const Color* color) {
  cg::TextStyle style;
  style.family = font.face().family.empty() ? "DejaVu Sans" : font.face().family;
  style.size = font.pointSize();
  style.bold = font.isBold();
  style.italic = font.isItalic();
  style.weight = font.face().openTypeWeight();
  // With no colour given, the style keeps the default of cg::TextStyle.
  if (color) style.color = rgba(*color);
  return style;
}

namespace {

template <class T>
std::shared_ptr<const T> attribute(const ns::TextAttributes& attributes, const char* name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : it->second.as<T>();
}

cg::TextAlign textAlign(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Center: return cg::TextAlign::Center;
    case TextAlignment::Right: return cg::TextAlign::Right;
    case TextAlignment::Justified: return cg::TextAlign::Justified;
    // Natural alignment ends up here, as left.
    default: return cg::TextAlign::Left;
  }
}

using detail::InlineImage;

// Only a PNG with a non-zero declared size keeps its attachment in `picture`. Anything else gets a
// size alone, and TextPiece::draw then strokes an outline in its place.
InlineImage inlineImage(const std::shared_ptr<const TextAttachment>& attachment, double width) {
  InlineImage out;
  if (auto declared = cg::pngHeaderSize(attachment->contents()); declared && declared->first && declared->second) {
    // Laid out by its header; decoded, if at all, only when drawn.
    out.picture = attachment;
    out.size = Size{double(declared->first), double(declared->second)};
  } else if (auto pixels = attachment->imageSize()) {
    out.size = Size{double(pixels->first), double(pixels->second)};
  } else {
    out.size = Size{20, 20};  // a file that is not an image: a small box
  }
  // Shrinks to the line's width and keeps the proportions: 1000 by 500 at width 250 becomes 250 by
  // 125. Smaller images are not enlarged, and a width of 0 means no limit.
  if (width > 0 && out.size.width > width) {
    out.size = Size{width, out.size.height * width / out.size.width};
  }
  return out;
}

// The runs of `range` of the text, with the inline images they hold.
std::vector<cg::TextRun> runsOf(const ns::AttributedString& text, ns::Range range, double width,
                                const TextDrawingOptions& options, std::vector<InlineImage>* images) {
  auto defaultFont = options.defaultFont ? options.defaultFont : Font::systemFont(17);
  std::vector<cg::TextRun> runs;
  text.enumerateAttributes(range, 0, [&](const ns::TextAttributes& attributes, ns::Range part, bool*) {
    auto font = attribute<Font>(attributes, ns::kFontAttributeName);
    auto color = attribute<Color>(attributes, ns::kForegroundColorAttributeName);
    if (!color) color = options.defaultColor;
    cg::TextStyle style = textStyle(font ? *font : *defaultFont, color.get());
    if (auto u = attributes.find(ns::kUnderlineStyleAttributeName); u != attributes.end())
      style.underline = u->second.integerValue() != 0;
    if (auto s = attributes.find(ns::kStrikethroughStyleAttributeName); s != attributes.end())
      style.strikethrough = s->second.integerValue() != 0;
    std::u16string_view units = std::u16string_view(text.utf16()).substr(part.location, part.length);
    auto attachment = attribute<TextAttachment>(attributes, ns::kAttachmentAttributeName);
    // layoutText passes no image list, so there an attachment character stays ordinary text
    // without a reserved box.
    if (!attachment || !images) {
      runs.push_back({ns::toUtf8(units), style, {}});
      return;
    }
    // Each attachment character is an object of its own.
    size_t start = 0;
    // Runs one step past the end so that text after the last attachment is flushed too. For "ab",
    // an attachment and "c", i = 2 emits "ab" and the object, and i = 4 emits "c".
    for (size_t i = 0; i <= units.size(); ++i) {
      if (i < units.size() && units[i] != ns::kAttachmentCharacter) continue;
      if (i > start) runs.push_back({ns::toUtf8(units.substr(start, i - start)), style, {}});
      if (i < units.size()) {
        InlineImage image = inlineImage(attachment, width);
        runs.push_back({ns::toUtf8(std::u16string(1, ns::kAttachmentCharacter)), style, image.size});
        // Pushed in step with the runs that carry a size, because TextPiece::draw pairs the
        // layout's n-th inline box with the n-th image.
        images->push_back(std::move(image));
      }
      start = i + 1;
    }
  });
  // An empty run still carries a font, so empty text and blank paragraphs get the height of a
  // line.
  if (runs.empty()) runs.push_back({"", textStyle(*defaultFont, options.defaultColor.get()), {}});
  return runs;
}

// UTF-16 code units of UTF-8 bytes: one per character, two past U+FFFF.
size_t utf16Units(const std::string& utf8, size_t from, size_t to) {
  size_t units = 0;
  for (size_t i = from; i < to && i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // Continuation bytes (10xxxxxx) add nothing, and a lead byte of F0 or more starts a four-byte
    // character, which needs a surrogate pair. So C3 A9 counts 1 and F0 9F 98 80 counts 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

namespace detail {

std::shared_ptr<const ParagraphStyle> paragraphStyleAt(const ns::AttributedString& text, size_t index) {
  // Covers empty text as well as an index just past the end, where there is no character to ask.
  if (index >= text.length()) return nullptr;
  return text.attributeAtIndex(ns::kParagraphStyleAttributeName, index).as<ParagraphStyle>();
}

bool sameStyle(const std::shared_ptr<const ParagraphStyle>& a, const std::shared_ptr<const ParagraphStyle>& b) {
  // Two missing styles match, but a missing style never matches a present one, even one that holds
  // only defaults.
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

std::unique_ptr<TextPiece> layOutPiece(const ns::AttributedString& text, ns::Range shown, double width,
                                       const TextDrawingOptions& options,
                                       const std::shared_ptr<const ParagraphStyle>& style, bool startsParagraph,
                                       int maximumLines) {
  auto part = std::make_unique<TextPiece>();
  part->start = shown.location;
  double head = style ? style->headIndent() : 0;
  double tail = style ? style->tailIndent() : 0;
  // A tail indent above 0 is measured from the head; 0 or less from the end.
  double right = width <= 0 ? 0 : (tail > 0 ? tail : width + tail);
  // With width 300 and head 20, a tail of -30 gives right 270 and a line width of 250; a tail of
  // 200 gives 180. The floor of 1 matters when the indents use up the width, because 0 stands for
  // no limit.
  double lineWidth = width <= 0 ? 0 : std::max(1.0, right - head);
  cg::ParagraphLayout paragraph;
  // A style set to Natural counts as having no preference, so the alignment in the options
  // applies.
  paragraph.alignment = textAlign(style && style->alignment() != TextAlignment::Natural ? style->alignment()
                                                                                        : options.alignment);
  if (style) {
    paragraph.lineSpacing = style->lineSpacing();
    // The whole piece is shifted by the head indent through part->x, so the first line's indent is
    // given relative to it. A first-line indent of 0 with a head of 15 gives -15, a hanging
    // indent.
    if (startsParagraph) paragraph.firstLineIndent = style->firstLineHeadIndent() - head;
  }
  paragraph.lineBreak = options.lineBreak;
  paragraph.maximumLines = maximumLines;
  auto runs = runsOf(text, shown, lineWidth, options, &part->images);
  part->picturesAside = options.decodesPicturesAside;
  // Has to come before the runs are moved into the layout. The layout's byte offsets refer to this
  // joined text, and caretRect and appendLineBands use it to convert them.
  for (const auto& run : runs) part->utf8 += run.text;
  part->layout = std::make_unique<cg::TextLayout>(std::move(runs), lineWidth, paragraph);
  part->x = head;
  return part;
}

Rect TextPiece::caretRect(size_t index) const {
  // The index must not be below `start`, or the unsigned subtraction wraps. An index past the
  // piece's text is clamped to its end below.
  size_t local = index - start;
  size_t byte = ns::utf8OffsetForUtf16Index(utf8, local);
  Rect caret = layout->caretRect(int(std::min(byte, utf8.size())));
  return caret.offsetBy(x, y);
}

namespace {
// Further than any line reaches across, for a clip that cuts only below.
constexpr double kFarAside = 1e6;
}  // namespace

double TextPiece::height() const {
  // A positive shownLines means that only that many leading lines of the layout belong to this
  // piece.
  return shownLines > 0 ? layout->heightOfLines(shownLines) : layout->size().height;
}

void TextPiece::appendLineBands(std::vector<TextBlock::LineBand>& out) const {
  size_t byte = 0, index = start;
  for (const auto& line : shownLines > 0 ? layout->lineBands(shownLines) : layout->lineBands()) {
    // Counts the characters between the previous line's end and this one's start, such as a line
    // break that belongs to neither band. Without it, the indexes of later lines would drift.
    index += utf16Units(utf8, byte, line.startByte);
    size_t length = utf16Units(utf8, line.startByte, line.startByte + line.byteLength);
    out.push_back({index, length, y + line.top, y + line.bottom});
    index += length;
    byte = line.startByte + line.byteLength;
  }
}

size_t TextPiece::lastLineStart() const {
  auto lines = layout->lineBands();
  // Converts the line's starting byte to UTF-16 and adds the piece's own start, so the result is
  // an index into the whole text.
  return start + (lines.empty() ? 0 : utf16Units(utf8, 0, lines.back().startByte));
}

void TextPiece::draw(cg::ImageContext& context, Point origin, const Rect& clip, const PictureBudget& pictures) const {
  Point at{origin.x + x, origin.y + y};
  if (shownLines > 0) {
    // The lines it leaves out are drawn by the next piece: cut off below
    // those it shows (drawn in one go, as the whole layout places them).
    Rect shown(at.x - kFarAside, at.y, 2 * kFarAside, height());
    Rect within = clip.isEmpty() ? shown : clip.standardized().intersection(shown);
    // Has to return here: an empty clip is taken as no clip at all, so passing one on would draw
    // lines that should stay hidden.
    if (within.isEmpty()) return;
    context.drawText(*layout, at, within);
  } else {
    context.drawText(*layout, at, clip);
  }
  std::vector<Rect> boxes = layout->inlineBoxes();
  const double shownBottom = shownLines > 0 ? height() : std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < boxes.size() && i < images.size(); ++i) {
    // Breaking off, rather than skipping this one box, relies on later boxes not lying higher up.
    if (boxes[i].minY() >= shownBottom) break;  // on a line left out
    const InlineImage& image = images[i];
    Rect box = boxes[i].offsetBy(at.x, at.y);
    // Only a picture in sight is decoded.
    if (!clip.isEmpty() && !clip.standardized().intersects(box)) continue;
    DecodedPictures::Picture shown;
    if (image.picture) {
      // The budget is asked first, so a refused picture is never handed to the decoder and its
      // reason is kept for the text below.
      shown.refusal = pictures.refusal(*image.picture);
      if (shown.refusal.empty())
        shown = DecodedPictures::shared().picture(image.picture, box.size, context.scale(), picturesAside);
    }
    context.saveState();
    if (!clip.isEmpty()) context.clipToRect(clip);
    // No image can mean a refusal, an attachment without a drawable picture, or a picture that was
    // not delivered. All three get the outline, but only a refusal has words to show.
    if (shown.image) {
      shown.image->draw(context, box);
    } else {
      context.setStrokeColor(cg::Rgba::gray(0.6));
      context.strokeRect(box.insetBy(0.5, 0.5));
      // The message keeps 8 clear on each side, so its layout is only made when a positive width
      // remains.
      if (!shown.refusal.empty() && box.width() > 16) {
        cg::TextStyle style;
        style.size = 13;
        style.color = cg::Rgba::gray(0.4);
        cg::TextLayout word({{"Picture not shown: " + shown.refusal, style, {}}}, box.width() - 16);
        context.drawText(word, {box.minX() + 8, box.minY() + 8}, box);
      }
    }
    context.restoreState();
  }
}

}  // namespace detail

using detail::paragraphStyleAt;
using detail::sameStyle;

namespace detail {

TextPieceWalk::TextPieceWalk(const ns::AttributedString& text, double width, const TextDrawingOptions& options)
    : text_(text), width_(width), options_(options), linesLeft_(options.maximumLines) {}

// Finds the next range without moving on; next() advances next_. `full` is set only when the
// stretch was cut for its length and the same style goes on after it, which tells next() not to
// add paragraph spacing at the seam.
ns::Range TextPieceWalk::nextStretch(bool* full) {
  // Stretches of whole paragraphs with one paragraph style; a style with
  // space around its paragraphs lays each paragraph out on its own. A long
  // text is laid out a few thousand characters at a time, at paragraph
  // ends (pango's time grows with the square of one layout's length); such
  // a stretch goes on where the one before it ended, a line's spacing below.
  constexpr size_t kLayoutChunk = 4096;
  const std::u16string& units = text_.utf16();
  const size_t start = next_;
  auto style = paragraphStyleAt(text_, start);
  bool alone = style && (style->paragraphSpacing() > 0 || style->paragraphSpacingBefore() > 0);
  size_t end = start;
  *full = false;
  while (end < units.size()) {
    size_t newline = units.find(u'\n', end);
    // The line break is counted in the range, so the next stretch starts at the first character of
    // a paragraph.
    end = newline == std::u16string::npos ? units.size() : newline + 1;
    if (alone || end >= units.size() || !sameStyle(paragraphStyleAt(text_, end), style)) break;
    // Tested only at paragraph ends, after the checks for a style change and the end of the text.
    // A single paragraph of 10000 characters therefore stays in one piece.
    if (end - start >= kLayoutChunk) {
      *full = true;
      break;
    }
  }
  return ns::Range{start, end - start};
}

std::unique_ptr<TextPiece> TextPieceWalk::next() {
  const size_t size = text_.utf16().size();
  // At least one piece, also for no text.
  if (done_ || (started_ && next_ >= size)) return nullptr;
  // Once the allowed lines are used up, linesLeft_ can be 0, which layOutPiece would take as no
  // limit. Without a limit the counter simply runs below 0, so maximumLines is tested first.
  if (options_.maximumLines > 0 && linesLeft_ <= 0) return nullptr;
  bool full = false;
  ns::Range range = nextStretch(&full);
  const bool first = !started_;
  started_ = true;
  // An empty range occurs only for empty text; marking the walk done keeps it to one piece.
  if (range.length == 0) done_ = true;
  next_ = range.location + range.length;
  auto style = paragraphStyleAt(text_, range.location);
  // The stretch's own line break ends in the next stretch's space.
  ns::Range shown = range;
  // The last stretch keeps its line break. A stretch that is only a line break becomes empty here
  // and still gets a line's height from the empty run in runsOf.
  if (next_ < size && shown.length > 0) --shown.length;
  // Stretches begin at paragraph starts, even those cut for length, so the first-line indent
  // applies to each piece.
  auto part = layOutPiece(text_, shown, width_, options_, style, true, options_.maximumLines > 0 ? linesLeft_ : 0);
  double lineSpacing = style ? style->lineSpacing() : 0;
  if (!first && continues_) {
    y_ += lineSpacing;
  } else if (!first) {
    // Both spacings add up: 8 after the previous paragraph and 4 before this one leave a gap of
    // 12. The first piece gets neither, so the text starts at the top.
    if (previous_) y_ += previous_->paragraphSpacing();
    if (style) y_ += style->paragraphSpacingBefore();
  }
  continues_ = full;
  part->y = y_;
  // The next piece starts from this bottom edge, so it is updated only after part->y has been
  // taken.
  y_ += part->layout->size().height;
  linesLeft_ -= part->layout->lineCount();
  previous_ = style;
  return part;
}

}  // namespace detail

TextBlock::TextBlock(const ns::AttributedString& text, double width, const TextDrawingOptions& options)
    : width_(width) {
  detail::TextPieceWalk walk(text, width, options);
  bool pictures = false;
  while (auto part = walk.next()) {
    pictures = pictures || !part->images.empty();
    parts_.push_back(std::move(part));
  }
  // Made from the whole text, not piece by piece, and only when some piece holds an inline image.
  if (pictures) pictures_ = std::make_unique<PictureBudget>(text);
}

// Defined here, where the types held through unique_ptr are complete, as deleting them requires.
TextBlock::~TextBlock() = default;

Size TextBlock::size() const {
  double w = 0, h = 0;
  for (const auto& part : parts_) {
    Size s = part->layout->size();
    // Includes the head indent, so the width runs from the block's left edge. Heights need no
    // summing because each y already holds the pieces and gaps above it.
    w = std::max(w, part->x + s.width);
    h = std::max(h, part->y + s.height);
  }
  return {w, h};
}

int TextBlock::lineCount() const {
  int n = 0;
  for (const auto& part : parts_) n += part->layout->lineCount();
  return n;
}

void TextBlock::draw(cg::ImageContext& context, Point origin, const Rect& clip) const {
  for (const auto& part : parts_) part->draw(context, origin, clip, pictures_ ? *pictures_ : PictureBudget::none());
}

Rect TextBlock::caretRect(size_t index) const {
  const detail::TextPiece* part = nullptr;
  for (const auto& p : parts_) {
    // Pieces are in text order, so the last match is the one that holds the index. The line break
    // dropped between two pieces falls to the earlier one, whose caret is clamped to its end.
    if (p->start <= index) part = p.get();
  }
  if (!part) return Rect(0, 0, 0, 0);
  return part->caretRect(index);
}

std::vector<TextBlock::LineBand> TextBlock::lineBands() const {
  std::vector<LineBand> out;
  for (const auto& part : parts_) part->appendLineBands(out);
  return out;
}

std::unique_ptr<cg::TextLayout> layoutText(const ns::AttributedString& text, double width,
                                           const TextDrawingOptions& options) {
  TextAlignment alignment = options.alignment;
  // The first character's style sets the alignment for the whole text; indents and paragraph
  // spacing are not applied on this path.
  if (auto style = paragraphStyleAt(text, 0); style && style->alignment() != TextAlignment::Natural)
    alignment = style->alignment();
  cg::ParagraphLayout paragraph;
  paragraph.alignment = textAlign(alignment);
  paragraph.maximumLines = options.maximumLines;
  paragraph.lineBreak = options.lineBreak;
  return std::make_unique<cg::TextLayout>(runsOf(text, ns::Range{0, text.length()}, width, options, nullptr), width,
                                          paragraph);
}

Size boundingSize(const ns::AttributedString& text, double width, const TextDrawingOptions& options) {
  // Lays the text out in full just to measure it. A caller that also draws can keep one TextBlock
  // and use it for both.
  return TextBlock(text, width, options).size();
}

Size sizeOfText(const std::string& text, const Font& font, double width) {
  TextDrawingOptions options;
  options.defaultFont = std::make_shared<const Font>(font);
  return boundingSize(ns::AttributedString(text), width, options);
}

void drawText(cg::ImageContext& context, const ns::AttributedString& text, const Rect& rect,
              const TextDrawingOptions& options) {
  // The rect gives the wrapping width, the origin and the clip. Its height does not limit the
  // layout: lines that do not fit are laid out and then clipped.
  TextBlock(text, rect.width(), options).draw(context, rect.origin, rect);
}

}  // namespace ui
