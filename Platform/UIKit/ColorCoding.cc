/*
 * Turns a colour into four reals in a keyed archive and back again under the same four keys.
 * Reading goes through the shared archive registry, which finds the decoding function by class
 * name, so encoding needs no registration but decoding by name does.
 */
#include "Platform/UIKit/ColorCoding.h"

#include <mutex>

#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"

namespace ui {

void ArchivedColor::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // With no colour no key is written, and the decoder then builds one whose alpha is 0.
  if (!color_) return;
  coder.encodeDouble(color_->redComponent(), "UIRed");
  coder.encodeDouble(color_->greenComponent(), "UIGreen");
  coder.encodeDouble(color_->blueComponent(), "UIBlue");
  coder.encodeDouble(color_->alpha(), "UIAlpha");
}

std::shared_ptr<ns::Coding> ArchivedColor::initWithCoder(ns::KeyedUnarchiver& coder) {
  return std::make_shared<ArchivedColor>(Color::withRGBA(coder.decodeDouble("UIRed"), coder.decodeDouble("UIGreen"),
                                                         coder.decodeDouble("UIBlue"), coder.decodeDouble("UIAlpha")));
}

void registerColorCoding() {
  static std::once_flag once;
  std::call_once(once, [] {
    ns::KeyedArchiveRegistry::shared().registerClass(
        {.name = ArchivedColor::kClassName, .decode = ArchivedColor::initWithCoder});
  });
}

}  // namespace ui
