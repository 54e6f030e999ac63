#include "Platform/Graphics/PdfDocument.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include "Platform/Graphics/detail/CairoImage.h"

namespace cg {

namespace {
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

PdfDocument::PdfDocument(Size pageSize) : pageSize_(pageSize) {
  surface_ = cairo_pdf_surface_create_for_stream(append, &bytes_, pageSize.width, pageSize.height);
  cr_ = cairo_create(surface_);
}

PdfDocument::~PdfDocument() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void PdfDocument::addPage(const Image& picture) {
  if (!cr_) return;
  detail::paintImage(cr_, picture, Rect(0, 0, pageSize_.width, pageSize_.height), 1);
  cairo_show_page(cr_);
  ++pages_;
}

std::vector<uint8_t> PdfDocument::finish() {
  if (!cr_) return {};
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  const bool ok = pages_ > 0 && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (!ok) bytes_.clear();
  return std::move(bytes_);
}

}  // namespace cg
