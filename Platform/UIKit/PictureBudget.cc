/*
 * Decides which pictures of a text may be opened when all of them share one allowance of pixels.
 * The constructor walks the runs once, in text order, judging each attachment by its header alone,
 * and records only the refused ones with their reasons; refusal() then just looks them up.
 */
#include "Platform/UIKit/PictureBudget.h"

#include <unordered_set>

#include "Platform/Graphics/ImageHeader.h"
#include "Platform/UIKit/TextAttachment.h"

namespace ui {

namespace {

std::string pastTheBudget() {
  return "the pictures before it leave too little of the " + std::to_string(cg::kMaxDecodedPixelsInAll >> 20) +
         " megapixels opened for one text";
}

}  // namespace

PictureBudget::PictureBudget(const ns::AttributedString& text) {
  const std::u16string& units = text.utf16();
  uint64_t left = cg::kMaxDecodedPixelsInAll;
  std::unordered_set<const TextAttachment*> seen;
  size_t start = 0;
  // The step adds the finished run's length before moving on, so `start` stays right after every
  // `continue` as well.
  for (size_t r = 0; r < text.runCount(); start += text.run(r++).length) {
    const ns::TextAttributes& attributes = *text.run(r).attributes;
    auto found = attributes.find(ns::kAttachmentAttributeName);
    if (found == attributes.end()) continue;
    auto attachment = found->second.as<TextAttachment>();
    if (!attachment || seen.count(attachment.get())) continue;
    // The attachment counts where its first character stands.
    const size_t end = start + text.run(r).length;
    bool stands = false;
    for (size_t at = start; at < end && !stands; ++at) stands = units[at] == ns::kAttachmentCharacter;
    if (!stands) continue;
    // Marked only once it really stands in the text, so a run without the character does not use
    // up its turn. Later runs with the same attachment cost nothing more.
    seen.insert(attachment.get());
    auto size = cg::pngHeaderSize(attachment->contents());
    if (!size) continue;
    std::string why = cg::decodingRefusal(size->first, size->second);
    // Each side is at most 32 bits: the product does not overflow.
    const uint64_t pixels = size->first * size->second;
    // A refused picture takes nothing from the allowance, so a smaller one after it may still fit:
    // with 10 left, pictures of 6, 5 and 4 pass, fail and pass.
    if (why.empty() && pixels > left) why = pastTheBudget();
    if (why.empty()) {
      left -= pixels;
      continue;
    }
    index_.emplace(attachment.get(), refused_.size());
    refused_.emplace_back(attachment.get(), std::move(why));
  }
}

const PictureBudget& PictureBudget::none() {
  static const PictureBudget empty{ns::AttributedString()};
  return empty;
}

// Empty when the attachment was not refused, which includes one the text does not hold or whose
// header gave no size. The lookup goes by address, so an equal copy is not found.
const std::string& PictureBudget::refusal(const TextAttachment& attachment) const {
  static const std::string none;
  auto found = index_.find(&attachment);
  return found == index_.end() ? none : refused_[found->second].second;
}

}  // namespace ui
