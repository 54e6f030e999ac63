// Colours in keyed archives: a colour is archived as the class "UIColor"
// holding its red, green, blue and alpha components as reals, so notes'
// text and any other archive that holds colours read them the same way.
//
//   ui::registerColorCoding();   // once, before the first colour is read
//   coder.encodeObject(std::make_shared<ui::ArchivedColor>(color), "titleColor");
//   auto back = coder.decodeObjectOfClass<ui::ArchivedColor>(ui::ArchivedColor::kClassName, "titleColor");
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/KeyedArchiveCoding.h"
#include "Platform/UIKit/Color.h"

namespace ns {
class KeyedUnarchiver;
}

namespace ui {

class ArchivedColor : public ns::Coding {
 public:
  static constexpr const char* kClassName = "UIColor";

  // Made with a colour (one made with none reads back clear).
  explicit ArchivedColor(std::shared_ptr<const Color> color) : color_(std::move(color)) {}
  const std::shared_ptr<const Color>& color() const { return color_; }

  std::string className() const override { return kClassName; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  // A missing component reads as 0.
  static std::shared_ptr<ns::Coding> initWithCoder(ns::KeyedUnarchiver& coder);

 private:
  std::shared_ptr<const Color> color_;
};

// Registers "UIColor" with the archive registry; later calls do nothing.
void registerColorCoding();

}  // namespace ui
