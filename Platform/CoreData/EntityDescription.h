// An entity of a model: its name, attributes, relationships and the factory
// that makes instances of its class (a subclass of cd::ManagedObject).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/CoreData/AttributeDescription.h"
#include "Platform/CoreData/RelationshipDescription.h"

namespace cd {

class ManagedObject;
class ManagedObjectModel;

// Which property, if only one, has a name of each short length: most
// names of an entity differ in length, so a lookup by name compares one
// name, with no scan and no hash.
class PropertyNameLengths {
 public:
  static constexpr uint8_t kNone = 0;         // no property's name has the length
  static constexpr uint8_t kSeveral = 0xFF;   // several have, or it is not kept: look further
  void add(size_t length, size_t index) {
    if (length >= slots_.size()) return;
    uint8_t& slot = slots_[length];
    slot = slot == kNone && index + 1 < kSeveral ? static_cast<uint8_t>(index + 1) : kSeveral;
  }
  // kNone, kSeveral, or the index of the one property plus one.
  uint8_t at(size_t length) const { return length < slots_.size() ? slots_[length] : kSeveral; }

 private:
  std::array<uint8_t, 32> slots_{};
};

class EntityDescription {
 public:
  using Factory = std::function<std::shared_ptr<ManagedObject>()>;
  // Makes an instance with room for its property state in the same
  // allocation, or without (ManagedObject::make); preferred to a factory
  // when set.
  using Maker = std::shared_ptr<ManagedObject> (*)(const EntityDescription&, bool withRoom);

  EntityDescription(std::string name, Factory factory, size_t index);

  const std::string& name() const { return name_; }
  // Position of the entity in its model.
  size_t index() const { return index_; }

  EntityDescription& addAttribute(AttributeDescription attribute);
  EntityDescription& addAttribute(std::string name, AttributeType type,
                                  std::string valueTransformerName = {});
  EntityDescription& addRelationship(RelationshipDescription relationship);
  EntityDescription& addToOne(std::string name, std::string destination, std::string inverse,
                              DeleteRule rule = DeleteRule::Nullify);
  EntityDescription& addToMany(std::string name, std::string destination, std::string inverse,
                               DeleteRule rule = DeleteRule::Nullify);

  const std::vector<AttributeDescription>& attributes() const { return attributes_; }
  const std::vector<RelationshipDescription>& relationships() const { return relationships_; }
  std::vector<RelationshipDescription>& mutableRelationships() { return relationships_; }

  // Whether any attribute must have a value to be saved, and whether any is
  // transformable: a save asks of each object it writes, most of whose
  // entities have neither.
  bool hasRequiredAttributes() const { return requiredAttributes_ > 0; }
  bool hasTransformableAttributes() const { return transformableAttributes_ > 0; }
  // Whether a row of the entity holds the key of another (a to-one).
  bool hasToOneRelationships() const { return toOneRelationships_ > 0; }

  std::optional<size_t> attributeIndex(std::string_view name) const {
    const size_t i = indexOfAttribute(name);
    if (i == kNoProperty) return std::nullopt;
    return i;
  }
  std::optional<size_t> relationshipIndex(std::string_view name) const {
    const size_t i = indexOfRelationship(name);
    if (i == kNoProperty) return std::nullopt;
    return i;
  }
  // The same as a plain number, kNoProperty for none: every value read or
  // set by name comes here, and an optional made and read back on the
  // way costs more than the lookup.
  static constexpr size_t kNoProperty = SIZE_MAX;
  size_t indexOfAttribute(std::string_view name) const {
    const uint8_t only = attributeNameLengths_.at(name.size());
    if (only == PropertyNameLengths::kSeveral) return findAttribute(name);
    if (only != PropertyNameLengths::kNone && attributes_[only - 1u].name == name) return only - 1u;
    return kNoProperty;
  }
  size_t indexOfRelationship(std::string_view name) const {
    const uint8_t only = relationshipNameLengths_.at(name.size());
    if (only == PropertyNameLengths::kSeveral) return findRelationship(name);
    if (only != PropertyNameLengths::kNone && relationships_[only - 1u].name == name) return only - 1u;
    return kNoProperty;
  }

  // A new, unregistered instance of the entity's class; `withRoom` false
  // for one whose state may never be needed (a fault).
  std::shared_ptr<ManagedObject> makeObject(bool withRoom = true) const;
  void setMaker(Maker maker) { maker_ = maker; }

 private:
  // Up to this many attributes (or relationships) are found by comparing
  // names in order; more, through the index.
  static constexpr size_t kScannedProperties = 16;
  size_t findAttribute(std::string_view name) const;
  size_t findRelationship(std::string_view name) const;

  std::string name_;
  Factory factory_;
  Maker maker_ = nullptr;
  size_t index_;
  std::vector<AttributeDescription> attributes_;
  size_t requiredAttributes_ = 0;
  size_t transformableAttributes_ = 0;
  std::vector<RelationshipDescription> relationships_;
  size_t toOneRelationships_ = 0;
  std::unordered_map<std::string, size_t> attributeIndex_;
  std::unordered_map<std::string, size_t> relationshipIndex_;
  PropertyNameLengths attributeNameLengths_;
  PropertyNameLengths relationshipNameLengths_;
};

}  // namespace cd
