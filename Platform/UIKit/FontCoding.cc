/*
 * Stores a font in a keyed archive as its descriptor's attributes and point size, and finds an
 * installed font for them when decoding. The class has to be registered before an archive can name
 * it.
 */
#include "Platform/UIKit/FontCoding.h"

#include <mutex>

#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/UIKit/FontDescriptor.h"

namespace ui {

void ArchivedFont::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // Without a font no keys are written.
  if (!font_) return;
  coder.encodeObject(ns::Value(font_->fontDescriptor().fontAttributes()), "UIFontDescriptorAttributes");
  coder.encodeDouble(font_->pointSize(), "UIFontPointSize");
}

std::shared_ptr<ns::Coding> ArchivedFont::initWithCoder(ns::KeyedUnarchiver& coder) {
  double size = coder.decodeDouble("UIFontPointSize");
  ns::KeyedArchiveObject attributes =
      coder.decodeObjectOfClasses({"NSDictionary", "NSString", "NSNumber"}, "UIFontDescriptorAttributes");
  std::shared_ptr<const Font> font;
  // A value that is not a dictionary, or a font this machine lacks, leaves font null, and the
  // system font of the same size takes its place.
  if (const ns::Value* v = attributes.value(); v && v->isDictionary())
    if (auto descriptor = FontDescriptor::withFontAttributes(*v->asDictionary()))
      font = Font::withDescriptor(*descriptor, size);
  if (!font) font = Font::systemFont(size);
  return std::make_shared<ArchivedFont>(std::move(font));
}

void registerFontCoding() {
  // Repeated or concurrent calls register the class once.
  static std::once_flag once;
  std::call_once(once, [] {
    ns::KeyedArchiveRegistry::shared().registerClass(
        {.name = ArchivedFont::kClassName, .decode = ArchivedFont::initWithCoder});
  });
}

}  // namespace ui
