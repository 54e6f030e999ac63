/*
 * Builds the styled font from the family name and size, not from the face in use, so a bit the
 * font already has is lost unless the caller passes it again.
 */
#include "Platform/UIKit/FontTraits.h"

namespace ui {

std::shared_ptr<const Font> fontWithTraits(const Font& font, uint32_t traits) {
  ns::Dictionary attributes{{kFontFamilyAttribute, font.familyName()}};
  uint32_t bits = traits & (kFontTraitItalic | kFontTraitBold);
  if (bits) attributes.set(kFontTraitsAttribute, ns::Dictionary{{kFontSymbolicTrait, bits}});
  auto descriptor = FontDescriptor::withFontAttributes(std::move(attributes));
  if (!descriptor) return nullptr;
  auto result = Font::withDescriptor(*descriptor, font.pointSize(), font.catalog());
  if (!result) return nullptr;
  // Asked for bold and italic, a result that is only bold counts as missing.
  if (bits && (result->symbolicTraits() & bits) != bits) return nullptr;  // no such face
  return result;
}

}  // namespace ui
