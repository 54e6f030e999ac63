/*
 * Turns a dotted path into a list of attribute and relationship indices, once, and then follows
 * those indices on objects of the entity. The constructor accepts to-one steps and at most one
 * attribute, which must come last; evaluate relies on that and returns as soon as it reaches an
 * attribute.
 */
#include "Platform/CoreData/KeyPath.h"

#include "Platform/Foundation/Error.h"

namespace cd {

KeyPath::KeyPath(const EntityDescription& entity, std::string_view path) : entity_(&entity), path_(path) {
  const EntityDescription* current = &entity;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view key = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!current) {
      throw ns::Exception(ns::kInvalidArgumentException, "key path " + path_ + " continues past an attribute");
    }
    if (auto a = current->attributeIndex(key)) {
      steps_.push_back({false, *a});
      // An attribute ends the path: for folder.displayOrder the steps are the to-one index, then
      // the attribute index, and one more key would find current null and throw.
      current = nullptr;
    } else if (auto r = current->relationshipIndex(key)) {
      const RelationshipDescription& rel = current->relationships()[*r];
      if (rel.toMany) {
        throw ns::Exception(ns::kInvalidArgumentException, "key path " + path_ + " crosses a to-many relationship");
      }
      steps_.push_back({true, *r});
      current = rel.destination;
    } else {
      throw ns::Exception(ns::kInvalidArgumentException,
                          "entity " + current->name() + " has no key " + std::string(key) + " (key path " + path_ + ")");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

KeyPathValue KeyPath::evaluate(const ManagedObject& object) const {
  const ManagedObject* current = &object;
  KeyPathValue result;
  for (const Step& step : steps_) {
    // A nil to-one part way gives an empty result, not an exception.
    if (!current) return KeyPathValue{};
    current->fireFault();
    if (step.relationship) {
      current = current->toOneState()[step.index];
      result = KeyPathValue{ns::Value(), current, true};
    } else {
      if (current->entity_->attributes()[step.index].type == AttributeType::Transformable) return KeyPathValue{};
      current->readyAttribute(step.index);
      const ManagedObject::Attribute& a = current->attributeState()[step.index];
      return KeyPathValue{a.value, nullptr, false};
    }
  }
  // A path ending on a nil to-one reads as a plain null.
  if (!result.object) result.isObject = false;
  return result;
}

const ns::Value* KeyPath::attributeValue(const ManagedObject& object, std::string_view name) {
  auto index = object.entity_->attributeIndex(name);
  if (!index || object.entity_->attributes()[*index].type == AttributeType::Transformable) return nullptr;
  object.readyAttribute(*index);
  // Points into the object's own state, so the object must outlive it.
  return &object.attributeState()[*index].value;
}

}  // namespace cd
