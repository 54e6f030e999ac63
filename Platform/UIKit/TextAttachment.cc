/*
 * Holds a file embedded in rich text and works out what can be told from its bytes and name
 * without decoding it. imageSize tries the PNG header first and then walks the JPEG segments, so
 * the stored file type plays no part in it. The type strings tie the rest together: they pick the
 * default file name's extension, take part in equality, and are what fileTypeForFilename returns.
 */
#include "Platform/UIKit/TextAttachment.h"

#include <algorithm>
#include <cctype>

#include "Platform/Graphics/ImageHeader.h"

namespace ui {

namespace {

std::optional<std::pair<int, int>> pngSize(const ns::Data& d) {
  auto size = cg::pngHeaderSize(d);
  // Zero sides and sides above 1048576 count as no size, which also keeps the casts to int below
  // in range.
  if (!size || size->first == 0 || size->second == 0 || size->first > 1u << 20 || size->second > 1u << 20)
    return std::nullopt;
  return std::make_pair(int(size->first), int(size->second));
}

std::optional<std::pair<int, int>> jpegSize(const ns::Data& d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  // The furthest byte read below is d[at + 8], so this bound keeps every read inside the data.
  while (at + 9 < d.size()) {
    if (d[at] != 0xFF) return std::nullopt;
    uint8_t marker = d[at + 1];
    // Big-endian, and it counts its own two bytes but not the two marker bytes. A segment at 2
    // with length 16 is therefore followed by one at 2 + 2 + 16 = 20.
    size_t length = (size_t(d[at + 2]) << 8) | d[at + 3];
    // C4, C8 and CC lie within the start-of-frame range but do not begin a frame, so their bytes
    // must not be read as a size.
    bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                        marker != 0xCC;
    if (startOfFrame) {
      // A frame header stores the height before the width; the pair returned is width first.
      int h = (d[at + 5] << 8) | d[at + 6], w = (d[at + 7] << 8) | d[at + 8];
      if (w == 0 || h == 0) return std::nullopt;
      return std::make_pair(w, h);
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::string extensionForType(const std::string& type) {
  if (type == kPNGFileType) return ".png";
  if (type == kJPEGFileType) return ".jpeg";
  return "";
}

}  // namespace

TextAttachment::TextAttachment(ns::Data contents, std::string fileType,
                               std::string preferredFilename)
    : contents_(std::move(contents)),
      fileType_(std::move(fileType)),
      preferredFilename_(std::move(preferredFilename)) {
  if (preferredFilename_.empty()) preferredFilename_ = "Attachment" + extensionForType(fileType_);
}

std::shared_ptr<const TextAttachment> TextAttachment::withPNG(ns::Data png) {
  return std::make_shared<const TextAttachment>(std::move(png), kPNGFileType);
}

std::optional<std::pair<int, int>> TextAttachment::imageSize() const {
  if (auto size = pngSize(contents_)) return size;
  return jpegSize(contents_);
}

bool TextAttachment::isEqual(const ns::AttributeObject& other) const {
  auto* a = dynamic_cast<const TextAttachment*>(&other);
  // The preferred file name is left out, so the same picture under two names is equal.
  return a && a->fileType_ == fileType_ && a->contents_ == contents_;
}

size_t TextAttachment::hash() const {
  // Only the length and the first 64 bytes count, which keeps hashing a large photo cheap. Equal
  // attachments still hash alike; those that differ later on, or only in type, collide and are
  // told apart by isEqual.
  size_t h = contents_.size();
  for (size_t i = 0; i < contents_.size() && i < 64; ++i) h = h * 131 + contents_[i];
  return h;
}

std::string TextAttachment::description() const {
  return "TextAttachment " + fileType_ + " " + std::to_string(contents_.size()) + " bytes";
}

std::string fileTypeForFilename(const std::string& filename) {
  std::string extension;
  // Only what follows the last dot counts, in any case: "a.b.JPG" gives "jpg". A name without a
  // dot leaves the extension empty and ends as "public.data".
  if (size_t dot = filename.rfind('.'); dot != std::string::npos) extension = filename.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (extension == "png") return kPNGFileType;
  if (extension == "jpg" || extension == "jpeg") return kJPEGFileType;
  return "public.data";
}

}  // namespace ui
