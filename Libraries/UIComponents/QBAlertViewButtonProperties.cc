/*
 * Saves and restores the colours, icons and font of a button's overrides in a keyed archive.
 * Tables tie each archive key to a getter and a setter, and both directions walk the same tables,
 * so a field added to a table is written and read alike. Values are wrapped in archivable objects
 * on the way out and unwrapped on the way in. Registration must come before reading, so that the
 * archive can find the decoder by class name.
 */
#include "Libraries/UIComponents/QBAlertViewButtonProperties.h"

#include <mutex>

#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/UIKit/ColorCoding.h"
#include "Platform/UIKit/FontCoding.h"
#include "Platform/UIKit/ImageCoding.h"

namespace {

using Props = QBAlertViewButtonProperties;

// Member pointers let one loop handle every field of a type; T must match the getter's return type
// and the setter's parameter exactly.
template <class T>
struct Field {
  const char* key;
  T (Props::*get)() const;
  void (Props::*set)(T);
};

// The keys are part of the stored format: after a rename, values in existing archives are no
// longer found and their fields stay unset. The order of entries is free, since reading goes by
// key.
const Field<Props::ColorPtr> kColors[] = {
    {"titleColor", &Props::titleColor, &Props::setTitleColor},
    {"titleColorHighlighted", &Props::titleColorHighlighted, &Props::setTitleColorHighlighted},
    {"titleColorDisabled", &Props::titleColorDisabled, &Props::setTitleColorDisabled},
    {"backgroundColor", &Props::backgroundColor, &Props::setBackgroundColor},
    {"backgroundColorHighlighted", &Props::backgroundColorHighlighted, &Props::setBackgroundColorHighlighted},
    {"backgroundColorDisabled", &Props::backgroundColorDisabled, &Props::setBackgroundColorDisabled},
};
const Field<ui::ImagePtr> kImages[] = {
    {"iconImage", &Props::iconImage, &Props::setIconImage},
    {"iconImageHighlighted", &Props::iconImageHighlighted, &Props::setIconImageHighlighted},
    {"iconImageDisabled", &Props::iconImageDisabled, &Props::setIconImageDisabled},
};
const Field<Props::FontPtr> kFont = {"font", &Props::font, &Props::setFont};

// A field without a value is archived as nil, so its key reads back empty.
template <class Archived, class T>
ns::KeyedArchiveObject archived(const std::shared_ptr<const T>& value) {
  if (!value) return {};
  return std::make_shared<Archived>(value);
}

}  // namespace

// The flags are not consulted, so a field explicitly set to null is written like one never set and
// comes back unset.
void QBAlertViewButtonProperties::encodeWithCoder(ns::KeyedArchiver& coder) const {
  for (const auto& f : kColors) coder.encodeObject(archived<ui::ArchivedColor>((this->*f.get)()), f.key);
  for (const auto& f : kImages) coder.encodeObject(archived<ui::ArchivedImage>((this->*f.get)()), f.key);
  coder.encodeObject(archived<ui::ArchivedFont>((this->*kFont.get)()), kFont.key);
}

std::shared_ptr<ns::Coding> QBAlertViewButtonProperties::initWithCoder(ns::KeyedUnarchiver& coder) {
  auto props = std::make_shared<QBAlertViewButtonProperties>();
  // Through the setters: what the archive holds overrides the alert's
  // values. Nil is left unset, since an override of none would take the
  // alert's colour, icon or font away.
  for (const auto& f : kColors)
    if (auto c = coder.decodeObjectOfClass<ui::ArchivedColor>(ui::ArchivedColor::kClassName, f.key))
      ((*props).*f.set)(c->color());
  for (const auto& f : kImages)
    if (auto i = coder.decodeObjectOfClass<ui::ArchivedImage>(ui::ArchivedImage::kClassName, f.key))
      ((*props).*f.set)(i->image());
  if (auto font = coder.decodeObjectOfClass<ui::ArchivedFont>(ui::ArchivedFont::kClassName, kFont.key))
    ((*props).*kFont.set)(font->font());
  // Checked once after all fields are read; an error in any of them discards the whole record, so
  // callers never get a partly filled one.
  if (coder.error()) return nullptr;
  return props;
}

void QBAlertViewButtonProperties::registerCoding() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so none returns before the classes
  // are registered.
  std::call_once(once, [] {
    ui::registerColorCoding();
    ui::registerImageCoding();
    ui::registerFontCoding();
    ns::KeyedArchiveRegistry::shared().registerClass({.name = kClassName, .decode = initWithCoder});
  });
}
