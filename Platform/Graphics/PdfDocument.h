// A PDF document written through cairo's PDF surface, a picture a page:
// each picture fills a page of the document's size, in points. Pages are
// written as they are added, so a long document never holds every picture.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Graphics/Geometry.h"
#include "Platform/Graphics/Image.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace cg {

class PdfDocument {
 public:
  explicit PdfDocument(Size pageSize);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void addPage(const Image& picture);
  int pageCount() const { return pages_; }
  // The document's bytes; empty when cairo could not write it, or no page
  // was added. Nothing can be added after.
  std::vector<uint8_t> finish();

 private:
  std::vector<uint8_t> bytes_;
  Size pageSize_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  int pages_ = 0;
};

}  // namespace cg
