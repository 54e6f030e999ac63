// Fonts in keyed archives: a font is archived as the class "UIFont"
// holding its descriptor's attributes and its point size. A family this
// machine lacks reads back as the system font of that size, so text that
// names it keeps its size.
//
//   ui::registerFontCoding();   // once, before the first font is read
//   coder.encodeObject(std::make_shared<ui::ArchivedFont>(font), "font");
//   auto back = coder.decodeObjectOfClass<ui::ArchivedFont>(ui::ArchivedFont::kClassName, "font");
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/KeyedArchiveCoding.h"
#include "Platform/UIKit/Font.h"

namespace ns {
class KeyedUnarchiver;
}

namespace ui {

class ArchivedFont : public ns::Coding {
 public:
  static constexpr const char* kClassName = "UIFont";

  // Made with a font (one made with none archives nothing).
  explicit ArchivedFont(std::shared_ptr<const Font> font) : font_(std::move(font)) {}
  const std::shared_ptr<const Font>& font() const { return font_; }

  std::string className() const override { return kClassName; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  static std::shared_ptr<ns::Coding> initWithCoder(ns::KeyedUnarchiver& coder);

 private:
  std::shared_ptr<const Font> font_;
};

// Registers "UIFont" with the archive registry; later calls do nothing.
void registerFontCoding();

}  // namespace ui
