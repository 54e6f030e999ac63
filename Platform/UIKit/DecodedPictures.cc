#include "Platform/UIKit/DecodedPictures.h"

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Graphics/Image.h"
#include "Platform/UIKit/TextAttachment.h"

namespace ui {

namespace {

DecodedPictures::Picture decode(const TextAttachment& attachment, int width, int height) {
  DecodedPictures::Picture out;
  ns::Error error;
  out.image = Image::withBitmap(cg::Image::fromPNGWithin(attachment.contents(), width, height, 1, &error));
  if (!out.image) out.refusal = "a damaged picture";
  return out;
}

// Where pictures are decoded aside: nothing waits for them (the screen
// shows a frame meanwhile, and is drawn again once one is there), so an
// action's settling does not either.
// Never destroyed, as the pictures are not.
dispatch::Queue& asideQueue() {
  static auto* queue = [] {
    auto* made = new std::shared_ptr<dispatch::Queue>(dispatch::Queue::create(
        "DecodedPictures", dispatch::Queue::Kind::Concurrent, dispatch::Priority::Utility));
    dispatch::markAsUpkeep(**made);
    return made;
  }();
  return **queue;
}

// Pixels for `points` at `scale`, at least one.
int pixels(double points, double scale) { return std::max(1, int(std::ceil(points * scale - 1e-6))); }

}  // namespace

DecodedPictures& DecodedPictures::shared() {
  // Never destroyed: a decoding set aside may still end while the program
  // exits.
  static auto* pictures = new DecodedPictures;
  return *pictures;
}

DecodedPictures::Picture DecodedPictures::picture(const std::shared_ptr<const TextAttachment>& attachment,
                                                  Size points, double scale, bool aside) {
  if (!attachment) return Picture{nullptr, "no picture", false};
  const Key key{attachment.get(), pixels(points.width, scale), pixels(points.height, scale)};
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = entries_.end();
  for (;;) {
    // Looked up again after each wait: another store may have let it go.
    found = entries_.find(key);
    // Another attachment made where one let go lay.
    if (found != entries_.end() && found->second.owner.expired() && !found->second.picture.pending) {
      heldBytes_ -= found->second.bytes;
      entries_.erase(found);
      found = entries_.end();
    }
    if (found == entries_.end() || !found->second.picture.pending) break;
    if (aside) return found->second.picture;
    // Until it is stored (or let go before this thread looks again: it is
    // then decoded anew below).
    decoded_.wait(lock, [&] {
      auto it = entries_.find(key);
      return it == entries_.end() || !it->second.picture.pending;
    });
  }
  if (found != entries_.end()) {
    found->second.used = ++uses_;
    return found->second.picture;
  }
  Entry& entry = entries_[key];
  entry.owner = attachment;
  entry.picture.pending = true;
  entry.used = ++uses_;
  if (aside) {
    ++aside_;
    ++setAside_;
    asideQueue().async([this, attachment, key] {
      Picture done = decode(*attachment, std::get<1>(key), std::get<2>(key));
      {
        std::lock_guard<std::mutex> held(mutex_);
        store(key, std::move(done));
        --aside_;
      }
      decoded_.notify_all();
      // The main queue's next turn draws the screen again.
      dispatch::Queue::main()->async([] {});
    });
    return entry.picture;
  }
  lock.unlock();
  Picture done = decode(*attachment, std::get<1>(key), std::get<2>(key));
  lock.lock();
  store(key, done);
  decoded_.notify_all();
  return done;
}

void DecodedPictures::store(const Key& key, Picture picture) {
  Entry& entry = entries_[key];
  entry.picture = std::move(picture);
  entry.picture.pending = false;
  const auto& bitmap = entry.picture.image ? entry.picture.image->bitmap() : nullptr;
  entry.bytes = bitmap ? size_t(bitmap->pixelWidth()) * bitmap->pixelHeight() * 4 : 0;
  heldBytes_ += entry.bytes;
  letGo(key);
}

void DecodedPictures::letGo(const Key& keep) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first != keep && !it->second.picture.pending && it->second.owner.expired()) {
      heldBytes_ -= it->second.bytes;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  while (heldBytes_ > kHeldBytes) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first != keep && !it->second.picture.pending && it->second.bytes > 0 &&
          (oldest == entries_.end() || it->second.used < oldest->second.used))
        oldest = it;
    if (oldest == entries_.end()) return;
    heldBytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
  }
}

uint64_t DecodedPictures::setAside() {
  std::lock_guard<std::mutex> lock(mutex_);
  return setAside_;
}

void DecodedPictures::awaitAside() {
  std::unique_lock<std::mutex> lock(mutex_);
  decoded_.wait(lock, [this] { return aside_ == 0; });
}

}  // namespace ui
