/*
 * Files each class's object members with its class object, and remembers beside it which C++ type
 * they were declared for. The two tables have separate locks, taken one after the other and never
 * nested.
 */
#include "Platform/Runtime/ClassMembers.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace rt {
namespace {

struct MemberTypes {
  std::mutex mutex;
  std::map<std::string, const std::type_info*, std::less<>> types;
};

// Never destroyed, as the class table: filled from static initialisers.
MemberTypes& memberTypes() {
  static MemberTypes* table = new MemberTypes();
  return *table;
}

}  // namespace

bool registerClassMembers(const std::string& name, const std::string& superclassName,
                          std::vector<ObjectMember> members, const std::type_info& type) {
  {
    MemberTypes& table = memberTypes();
    std::lock_guard lock(table.mutex);
    // Registering a name again replaces its type here and its member list below.
    table.types[name] = &type;
  }
  std::shared_ptr<Class> cls = classFromString(name);
  if (!cls) {
    // Made without operations or methods; a class object registered later under this name takes
    // over the members.
    cls = std::make_shared<Class>(name, std::vector<std::string>{}, superclassName);
    registerClass(cls);
  }
  cls->setObjectMembers(std::move(members));
  return true;
}

const std::type_info* classMembersType(std::string_view name) {
  MemberTypes& table = memberTypes();
  std::lock_guard lock(table.mutex);
  auto found = table.types.find(name);
  return found == table.types.end() ? nullptr : found->second;
}

}  // namespace rt
