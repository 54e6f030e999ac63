// Registering a class of the app with the object members it declares, so
// that the runtime can list them (ZULSwizzler::ivarObjectsForObject). C++
// keeps no such list; each class gives its own, in declaration order, from
// a static member initialised in its source file (which may name its
// private members):
//
//   const bool Foo::runtimeClass_ = rt::registerClassMembers<Foo>(
//       {rt::objectMember("window_", &Foo::window_), ...});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Platform/Runtime/Runtime.h"
#include "Platform/Runtime/Superclass.h"

namespace rt {

// A member set once at construction, read as any other (beside
// objectMember in Runtime.h, so that only registering files see these).
template <class T, class M>
ObjectMember objectMember(std::string name, const std::shared_ptr<M> T::*member) {
  return {std::move(name), [member](const void* instance) -> std::shared_ptr<const void> {
            return static_cast<const T*>(instance)->*member;
          }};
}
template <class T, class M>
ObjectMember objectMember(std::string name, const std::weak_ptr<M> T::*member) {
  return {std::move(name), [member](const void* instance) -> std::shared_ptr<const void> {
            return (static_cast<const T*>(instance)->*member).lock();
          }};
}

// A member the object owns alone. No share in it can be had, so it is
// answered without one: it lives as long as the object keeps it.
template <class T, class M, class D>
  requires(!std::is_array_v<M>)
ObjectMember objectMember(std::string name, std::unique_ptr<M, D> T::*member) {
  return {std::move(name), [member](const void* instance) -> std::shared_ptr<const void> {
            const M* held = (static_cast<const T*>(instance)->*member).get();
            if (!held) return nullptr;
            return std::shared_ptr<const void>(std::shared_ptr<const void>(), held);
          }};
}

// Gives the class `name` these object members of the C++ type `type`: the
// class registered under that name keeps its methods; a new one is
// registered with `superclassName` when there is none. Always true.
bool registerClassMembers(const std::string& name, const std::string& superclassName,
                          std::vector<ObjectMember> members, const std::type_info& type);

// The same for T, under its class name and its superclass's.
template <class T>
bool registerClassMembers(std::vector<ObjectMember> members) {
  return registerClassMembers(classNameOf(typeid(T)), superclassNameOf(typeid(T)), std::move(members), typeid(T));
}

// The C++ type whose members were registered under `name`, else null. Two
// types may share an unqualified name: members must never be read from an
// object of the other.
const std::type_info* classMembersType(std::string_view name);

}  // namespace rt
