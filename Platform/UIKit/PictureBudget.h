// Which pictures of one text (a note, or what is shared into one) are
// decoded. Each PNG picture is held to the bound of one (ImageHeader.h),
// and the pictures of the text together to one budget of pixels,
// cg::kMaxDecodedPixelsInAll, counted as their headers declare them (what
// decoding them works through), in the text's order: a picture that would
// pass what is left of it is not decoded, its bytes kept as they are and
// drawn as a frame that says why, while a smaller one after it still may
// be. A picture that stands in the text twice is decoded once and counted
// once. Worked out from the headers alone, so that every reader of a text
// (its screen, Jotshare, a print, a shared image) leaves out the same ones.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Foundation/AttributedString.h"

namespace ui {

class TextAttachment;

class PictureBudget {
 public:
  explicit PictureBudget(const ns::AttributedString& text);
  // That of a text without pictures.
  static const PictureBudget& none();

  // Why `attachment` is not decoded for the text; empty when it is, and
  // for what is no PNG (never decoded) or not of the text.
  const std::string& refusal(const TextAttachment& attachment) const;
  // The pictures not decoded, in the text's order, with why.
  const std::vector<std::pair<const TextAttachment*, std::string>>& refused() const { return refused_; }

 private:
  std::vector<std::pair<const TextAttachment*, std::string>> refused_;
  std::unordered_map<const TextAttachment*, size_t> index_;  // into refused_
};

}  // namespace ui
