/*
 * Builds up an entity's attributes and relationships and looks them up by name. The by-parts
 * overloads fill a description and pass it to one adding method per kind, which checks the name,
 * then records the property's position, its name's length and the running counts before storing
 * it. Lookups answer that position, or kNoProperty. The adding methods return the entity itself,
 * so calls can be chained.
 */
#include "Platform/CoreData/EntityDescription.h"

#include "Platform/CoreData/ManagedObject.h"
#include "Platform/Foundation/Error.h"

namespace cd {

const char* attributeTypeName(AttributeType type) {
  switch (type) {
    case AttributeType::String: return "string";
    case AttributeType::Integer32: return "integer32";
    case AttributeType::Date: return "date";
    case AttributeType::Binary: return "binary";
    case AttributeType::Transformable: return "transformable";
  }
  // Reached only by a value outside the enumerators, as from a bad cast.
  return "unknown";
}

EntityDescription::EntityDescription(std::string name, Factory factory, size_t index)
    : name_(std::move(name)), factory_(std::move(factory)), index_(index) {}

// Attributes and relationships share one set of names, so both are searched. The empty test must
// come first, since front() needs a character. Callers run this before changing anything, so a
// refused name leaves the entity as it was.
static void checkNewName(const EntityDescription& entity, const std::string& name) {
  if (name.empty() || name.front() == '_' || entity.attributeIndex(name) ||
      entity.relationshipIndex(name)) {
    throw ns::Exception(ns::kInvalidArgumentException,
                        "bad or duplicate property name '" + name + "' in entity " + entity.name());
  }
}

EntityDescription& EntityDescription::addAttribute(AttributeDescription attribute) {
  checkNewName(*this, attribute.name);
  // The size before push_back is the new attribute's position: the third one added gets 2. The
  // move comes last because it empties the name read here.
  attributeIndex_[attribute.name] = attributes_.size();
  attributeNameLengths_.add(attribute.name.size(), attributes_.size());
  requiredAttributes_ += attribute.optional ? 0 : 1;
  transformableAttributes_ += attribute.type == AttributeType::Transformable ? 1 : 0;
  attributes_.push_back(std::move(attribute));
  return *this;
}

EntityDescription& EntityDescription::addAttribute(std::string name, AttributeType type,
                                                   std::string valueTransformerName) {
  AttributeDescription a;
  a.name = std::move(name);
  a.type = type;
  a.valueTransformerName = std::move(valueTransformerName);
  return addAttribute(std::move(a));
}

EntityDescription& EntityDescription::addRelationship(RelationshipDescription relationship) {
  checkNewName(*this, relationship.name);
  relationshipIndex_[relationship.name] = relationships_.size();
  relationshipNameLengths_.add(relationship.name.size(), relationships_.size());
  toOneRelationships_ += relationship.toMany ? 0 : 1;
  relationships_.push_back(std::move(relationship));
  return *this;
}

EntityDescription& EntityDescription::addToOne(std::string name, std::string destination,
                                               std::string inverse, DeleteRule rule) {
  // toMany is left at its default here; addToMany sets it.
  RelationshipDescription r;
  r.name = std::move(name);
  r.destinationEntityName = std::move(destination);
  r.inverseName = std::move(inverse);
  r.deleteRule = rule;
  return addRelationship(std::move(r));
}

EntityDescription& EntityDescription::addToMany(std::string name, std::string destination,
                                                std::string inverse, DeleteRule rule) {
  RelationshipDescription r;
  r.name = std::move(name);
  r.destinationEntityName = std::move(destination);
  r.inverseName = std::move(inverse);
  r.toMany = true;
  r.deleteRule = rule;
  return addRelationship(std::move(r));
}

// Names are unique within the entity, so the scan and the hashed lookup give the same answer. The
// scan also avoids building a std::string for the key.
size_t EntityDescription::findAttribute(std::string_view name) const {
  // A few names are compared faster than one is hashed.
  if (attributes_.size() <= kScannedProperties) {
    for (size_t i = 0; i < attributes_.size(); ++i) {
      if (attributes_[i].name == name) return i;
    }
    return kNoProperty;
  }
  auto it = attributeIndex_.find(std::string(name));
  return it == attributeIndex_.end() ? kNoProperty : it->second;
}

size_t EntityDescription::findRelationship(std::string_view name) const {
  if (relationships_.size() <= kScannedProperties) {
    for (size_t i = 0; i < relationships_.size(); ++i) {
      if (relationships_[i].name == name) return i;
    }
    return kNoProperty;
  }
  auto it = relationshipIndex_.find(std::string(name));
  return it == relationshipIndex_.end() ? kNoProperty : it->second;
}

// maker_ wins over factory_, which takes no arguments and so learns neither the entity nor
// withRoom. With neither set, a plain ManagedObject is made.
std::shared_ptr<ManagedObject> EntityDescription::makeObject(bool withRoom) const {
  if (maker_) return maker_(*this, withRoom);
  if (factory_) return factory_();
  return ManagedObject::make<ManagedObject>(*this, withRoom);
}

}  // namespace cd
