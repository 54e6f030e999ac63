// The traits an interface is shown with: the device's idiom, the display
// scale and the size classes. A value; appearance proxies take one to say
// for which traits a value is meant.
#pragma once

#include "Platform/Foundation/Device.h"

namespace ui {

enum class UserInterfaceSizeClass { Unspecified = 0, Compact = 1, Regular = 2 };

struct TraitCollection {
  ns::UserInterfaceIdiom userInterfaceIdiom = ns::UserInterfaceIdiom::Phone;
  double displayScale = 0;  // 0: unspecified
  UserInterfaceSizeClass horizontalSizeClass = UserInterfaceSizeClass::Unspecified;
  UserInterfaceSizeClass verticalSizeClass = UserInterfaceSizeClass::Unspecified;
};

}  // namespace ui
