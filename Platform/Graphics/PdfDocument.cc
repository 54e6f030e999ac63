/*
 * Turns drawing calls into a PDF stream through one cairo surface and context, both made at
 * construction. Drawing marks the current page as used, and ending the page emits it, counts it
 * and clears the mark. Finishing ends a page still marked, closes the surface and nulls both
 * handles, so later drawing calls return at once.
 */
#include "Platform/Graphics/PdfDocument.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "Platform/Graphics/detail/CairoImage.h"
#include "Platform/Graphics/detail/TextLayoutImpl.h"

namespace cg {

namespace {
cairo_status_t toSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PdfDocument::Sink*>(closure);
  return (*sink)(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void clipTo(cairo_t* cr, const Rect& clip) {
  // An empty clip means no clipping, not that everything is cut away.
  if (clip.isEmpty()) return;
  Rect s = clip.standardized();
  cairo_rectangle(cr, s.minX(), s.minY(), s.width(), s.height());
  cairo_clip(cr);
}
}  // namespace

PdfDocument::PdfDocument(Size pageSize, Sink sink) : sink_(std::move(sink)) { open(pageSize); }

PdfDocument::PdfDocument(Size pageSize) {
  sink_ = [this](const uint8_t* data, size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
    return true;
  };
  open(pageSize);
}

void PdfDocument::open(Size pageSize) {
  pageSize_ = pageSize;
  // Cairo keeps the address of sink_ and calls through it until the surface is finished, so sink_
  // must be set before this and stay in place.
  surface_ = cairo_pdf_surface_create_for_stream(toSink, &sink_, pageSize.width, pageSize.height);
  cr_ = cairo_create(surface_);
}

PdfDocument::~PdfDocument() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void PdfDocument::drawTextLines(const TextLayout& text, Point origin, int firstLine, int endLine) {
  if (!cr_ || firstLine >= endLine) return;
  PangoLayout* layout = text.impl().layout;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  int index = 0;
  do {
    if (index >= endLine) break;
    if (index >= firstLine) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      const int baseline = pango_layout_iter_get_baseline(iter);
      // Cairo places a line by its baseline, not its top; a baseline of 20 * PANGO_SCALE lands 20
      // points below origin.y.
      cairo_move_to(cr_, origin.x + double(logical.x) / PANGO_SCALE, origin.y + double(baseline) / PANGO_SCALE);
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(iter));
      drawn_ = true;
    }
    ++index;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

void PdfDocument::drawImage(const Image& picture, const Rect& rect, const Rect& clip) {
  if (!cr_) return;
  cairo_save(cr_);
  clipTo(cr_, clip);
  detail::paintImage(cr_, picture, rect, 1);
  cairo_restore(cr_);
  drawn_ = true;
}

void PdfDocument::strokeRect(const Rect& rect, Rgba color, double lineWidth, const Rect& clip) {
  if (!cr_) return;
  cairo_save(cr_);
  clipTo(cr_, clip);
  cairo_set_source_rgba(cr_, color.red, color.green, color.blue, color.alpha);
  cairo_set_line_width(cr_, lineWidth);
  Rect r = rect.standardized();
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  // The stroke is centred on the edge: a width of 2 reaches 1 point outside the rectangle.
  cairo_stroke(cr_);
  cairo_restore(cr_);
  drawn_ = true;
}

void PdfDocument::endPage() {
  if (!cr_) return;
  cairo_show_page(cr_);
  ++pages_;
  drawn_ = false;
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) failed_ = true;
}

void PdfDocument::addPage(const Image& picture) {
  if (!cr_) return;
  detail::paintImage(cr_, picture, Rect(0, 0, pageSize_.width, pageSize_.height), 1);
  drawn_ = true;
  endPage();
}

bool PdfDocument::finish() {
  if (!cr_) return false;
  if (drawn_) endPage();
  cairo_destroy(cr_);
  cr_ = nullptr;
  // Finishing writes the document's remaining bytes through the sink, so the status is read only
  // afterwards.
  cairo_surface_finish(surface_);
  const bool ok = !failed_ && pages_ > 0 && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (!ok) bytes_.clear();
  return ok;
}

}  // namespace cg
