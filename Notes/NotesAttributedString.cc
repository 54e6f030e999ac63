#include "Notes/NotesAttributedString.h"

#include <map>

#include "Notes/NotesFont.h"
#include "Platform/UIKit/Font.h"

namespace NotesAttributedString {

ns::AttributedString attributedStringByChangingAttribute(ns::AttributedString copy, const std::string& name,
                                                         const ns::AttributeValue& value) {
  copy.beginEditing();
  if (name != ns::kFontAttributeName) {
    copy.changeAttribute(name, [&](const ns::AttributeValue&) { return value; });
  } else {
    // The new family's face for each pair of bold and italic, asked once.
    auto newFont = value.as<ui::Font>();
    std::map<uint32_t, std::shared_ptr<const ui::Font>> faces;
    copy.changeAttribute(name, [&](const ns::AttributeValue& current) {
      auto font = current.as<ui::Font>();
      uint32_t traits = (font ? font->symbolicTraits() : 0) & (ui::kFontTraitBold | ui::kFontTraitItalic);
      auto [face, added] = faces.try_emplace(traits);
      if (added && newFont) face->second = NotesFont::fontWithTraits(*newFont, traits);
      // The new family lacks the face: the old font stays.
      return face->second ? ns::AttributeValue(face->second) : current;
    });
  }
  copy.endEditing();
  return copy;
}

}  // namespace NotesAttributedString
