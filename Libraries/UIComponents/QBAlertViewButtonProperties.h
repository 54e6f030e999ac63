// Overrides for one plain button of an alert: only the fields that were
// set (each setter raises its flag) replace the alert's button values.
//
// A record can be kept in a keyed archive as "QBAlertViewButtonProperties":
// its colours, icons and font go in under their field names ("titleColor",
// ..., "iconImageDisabled", "font"); scalar fields and flags are not kept.
// Decoding sets each field the archive holds through its setter, so every
// decoded field counts as set; a field archived without a value stays
// unset rather than overriding the alert's value with none.
//
//   QBAlertViewButtonProperties::registerCoding();   // once, before reading
//   auto data = ns::KeyedArchiver::archivedDataWithRootObject(
//       std::make_shared<QBAlertViewButtonProperties>(props), true, &error);
//   auto back = ns::KeyedUnarchiver::unarchivedObjectOfClass(QBAlertViewButtonProperties::kClassName, *data, &error)
//                   .objectAs<QBAlertViewButtonProperties>();
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Foundation/KeyedArchiveCoding.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/ParagraphStyle.h"

namespace ns {
class KeyedUnarchiver;
}

class QBAlertViewButtonProperties : public ns::Coding {
 public:
  using ColorPtr = std::shared_ptr<const ui::Color>;
  using FontPtr = std::shared_ptr<const ui::Font>;

  static constexpr const char* kClassName = "QBAlertViewButtonProperties";

#define QB_OVERRIDE(Type, name, Setter, flag, init)          \
 public:                                                     \
  Type name() const { return name##_; }                      \
  void Setter(Type v) { name##_ = std::move(v); flag##_ = true; } \
  bool flag() const { return flag##_; }                      \
 private:                                                    \
  Type name##_ = init;                                       \
  bool flag##_ = false;

  QB_OVERRIDE(ColorPtr, titleColor, setTitleColor, userTitleColor, nullptr)
  QB_OVERRIDE(ColorPtr, titleColorHighlighted, setTitleColorHighlighted, userTitleColorHighlighted, nullptr)
  QB_OVERRIDE(ColorPtr, titleColorDisabled, setTitleColorDisabled, userTitleColorDisabled, nullptr)
  QB_OVERRIDE(ColorPtr, backgroundColor, setBackgroundColor, userBackgroundColor, nullptr)
  QB_OVERRIDE(ColorPtr, backgroundColorHighlighted, setBackgroundColorHighlighted, userBackgroundColorHighlighted, nullptr)
  QB_OVERRIDE(ColorPtr, backgroundColorDisabled, setBackgroundColorDisabled, userBackgroundColorDisabled, nullptr)
  QB_OVERRIDE(ui::ImagePtr, iconImage, setIconImage, userIconImage, nullptr)
  QB_OVERRIDE(ui::ImagePtr, iconImageHighlighted, setIconImageHighlighted, userIconImageHighlighted, nullptr)
  QB_OVERRIDE(ui::ImagePtr, iconImageDisabled, setIconImageDisabled, userIconImageDisabled, nullptr)
  QB_OVERRIDE(ui::TextAlignment, textAlignment, setTextAlignment, userTextAlignment, ui::TextAlignment::Center)
  QB_OVERRIDE(FontPtr, font, setFont, userFont, nullptr)
  QB_OVERRIDE(uint64_t, numberOfLines, setNumberOfLines, userNumberOfLines, 1)
  QB_OVERRIDE(int64_t, lineBreakMode, setLineBreakMode, userLineBreakMode, 5)
  QB_OVERRIDE(double, minimumScaleFactor, setMinimumScaleFactor, userMinimumScaleFactor, 14.0 / 18.0)
  QB_OVERRIDE(bool, adjustsFontSizeToFitWidth, setAdjustsFontSizeToFitWidth, userAdjustsFontSizeTofitWidth, true)
  QB_OVERRIDE(uint64_t, iconPosition, setIconPosition, userIconPosition, 0)
  QB_OVERRIDE(bool, enabled, setEnabled, userEnabled, true)
#undef QB_OVERRIDE

 public:
  std::string className() const override { return kClassName; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  static std::shared_ptr<ns::Coding> initWithCoder(ns::KeyedUnarchiver& coder);
  // Registers the class, and the colour, image and font classes it holds,
  // with the archive registry; safe to call often and from any thread.
  static void registerCoding();
};
