#include "Platform/Runtime/Superclass.h"

#include <cxxabi.h>

#include "Platform/Runtime/Runtime.h"

namespace rt {

namespace {

// The name of the class a base entry describes (not of the entry's own
// class: the template overload would name that).
std::string nameOf(const abi::__class_type_info* base) {
  return classNameOf(static_cast<const std::type_info&>(*base));
}

}  // namespace

std::string superclassNameOf(const std::type_info& type) {
  // The C++ ABI's type information lists a class's direct bases: one for
  // single inheritance, a table otherwise.
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&type)) {
    return nameOf(single->__base_type);
  }
  if (const auto* several = dynamic_cast<const abi::__vmi_class_type_info*>(&type)) {
    for (unsigned i = 0; i < several->__base_count; ++i) {
      const abi::__base_class_type_info& base = several->__base_info[i];
      if (base.__is_public_p() && !base.__is_virtual_p()) return nameOf(base.__base_type);
    }
  }
  return {};
}

}  // namespace rt
