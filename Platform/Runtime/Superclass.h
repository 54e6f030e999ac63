// The class a C++ type derives from, as the runtime would name an object's
// superclass: the unqualified name of its first public, non-virtual base.
// Kept apart from Runtime.h because only a few callers ask for it.
#pragma once

#include <string>
#include <typeinfo>

namespace rt {

// Empty when the type has no such base (or is no class).
std::string superclassNameOf(const std::type_info& type);
template <class T>
std::string superclassNameOf(const T& object) {
  return superclassNameOf(typeid(object));
}

}  // namespace rt
