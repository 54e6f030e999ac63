// A PDF document written through cairo's PDF surface, page by page: text
// as text (pango's glyphs in embedded fonts, so it stays sharp, small and
// searchable), pictures as pictures. Each page is written out as soon as it
// is done, to a sink, so a long document never holds more than one page.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Graphics/Geometry.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/Rgba.h"
#include "Platform/Graphics/TextLayout.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace cg {

class PdfDocument {
 public:
  // Takes the document's bytes as they are made; false stops the writing
  // (the document then fails).
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;

  // Pages of `pageSize` points, written to `sink`.
  PdfDocument(Size pageSize, Sink sink);
  // Kept in memory, for bytes().
  explicit PdfDocument(Size pageSize);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Drawing on the page at hand, in points from its top-left corner.
  // Lines [firstLine, endLine) of the laid-out text, as the layout places
  // them with its top-left corner at `origin` (colours, underlines and
  // strikes as it holds them).
  void drawTextLines(const TextLayout& text, Point origin, int firstLine, int endLine);
  // The picture filling `rect` (turned as its orientation says), cut to `clip` when not empty.
  void drawImage(const Image& picture, const Rect& rect, const Rect& clip = Rect());
  void strokeRect(const Rect& rect, Rgba color, double lineWidth, const Rect& clip = Rect());
  // Ends the page at hand; what is drawn next is on a new one.
  void endPage();
  // A page that is only a picture filling it.
  void addPage(const Image& picture);

  int pageCount() const { return pages_; }
  // Ends the document (a page drawn on and not ended is ended): whether it
  // was written whole, with at least one page. Nothing can be added after.
  bool finish();
  // The bytes of a document kept in memory, once finished (empty when it failed).
  std::vector<uint8_t> bytes() { return std::move(bytes_); }

 private:
  void open(Size pageSize);

  Sink sink_;
  std::vector<uint8_t> bytes_;
  Size pageSize_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  int pages_ = 0;
  bool drawn_ = false;  // on the page at hand
  bool failed_ = false;
};

}  // namespace cg
