// The pictures of texts as they are drawn: an attachment's PNG decoded
// into the size it is drawn at (cg::Image::fromPNGWithin: a row at a time,
// never holding more than that size), once, and kept while the attachment
// lives, within kHeldBytes of pixels (those drawn longest ago let go
// first). A text view draws what is decoded and has the rest decoded on a
// background queue, drawing an empty frame meanwhile: the main queue is
// woken when one is done, and the next drawing shows it. A picture made
// once (a shared image, a print) decodes what it draws there and then.
// Which pictures of a text are decoded at all is PictureBudget's to say.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "Platform/UIKit/Geometry.h"
#include "Platform/UIKit/Image.h"

namespace ui {

class TextAttachment;

class DecodedPictures {
 public:
  static constexpr size_t kHeldBytes = size_t{256} << 20;

  static DecodedPictures& shared();

  struct Picture {
    ImagePtr image;
    std::string refusal;  // why it could not be decoded ("a damaged picture")
    bool pending = false;  // being decoded aside
  };
  // The picture of `attachment` for a box of `points` drawn at `scale`
  // pixels a point (no more pixels than it has). `aside`: one not decoded
  // yet is decoded on a background queue and comes back pending; else it
  // is decoded here, or waited for when it is already under way.
  Picture picture(const std::shared_ptr<const TextAttachment>& attachment, Size points, double scale, bool aside);
  // How many decodings were set aside so far: drawing again is worth it
  // when more were than before the last drawing.
  uint64_t setAside();
  // Waits for every decoding set aside so far.
  void awaitAside();

 private:
  struct Entry {
    std::weak_ptr<const TextAttachment> owner;
    Picture picture;
    size_t bytes = 0;
    uint64_t used = 0;
  };
  using Key = std::tuple<const TextAttachment*, int, int>;

  void store(const Key& key, Picture picture);
  void letGo(const Key& keep);

  std::mutex mutex_;
  std::condition_variable decoded_;
  std::map<Key, Entry> entries_;
  size_t heldBytes_ = 0;
  size_t aside_ = 0;  // decodings under way on the background queue
  uint64_t setAside_ = 0;
  uint64_t uses_ = 0;
};

}  // namespace ui
