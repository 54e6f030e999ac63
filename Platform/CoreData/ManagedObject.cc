/*
 * Holds an object's values by property index and keeps them in step with the context: reads fill a
 * fault, and an unread attribute, just before they are needed, and writes mark the property and
 * tell the context. Names are turned into indices first, so an unknown key throws before anything
 * changes. Links between objects are bare pointers, and setObject, addObject and removeObject all
 * go through setToOne, which updates both ends. A transformable attribute keeps stored bytes and a
 * decoded object side by side, the object being decoded from the bytes on first use.
 */
#include "Platform/CoreData/ManagedObject.h"

#include <algorithm>
#include <memory>

#include "Platform/CoreData/KeyPath.h"
#include "Platform/CoreData/ManagedObjectContext.h"
#include "Platform/CoreData/ValueTransformer.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"

namespace cd {

namespace {

[[noreturn, gnu::cold]] void unknownKey(const EntityDescription* entity, std::string_view key, const char* what) {
  throw ns::Exception("NSUnknownKeyException", "entity " + (entity ? entity->name() : std::string("(none)")) +
                                                   " has no " + what + " named " + std::string(key));
}

// Null fits each type. No other value fits a transformable attribute, which has its own setters.
bool valueFitsType(AttributeType type, const ns::Value& v) {
  if (v.isNull()) return true;
  switch (type) {
    case AttributeType::String: return v.isString();
    case AttributeType::Integer32: return v.isNumber();
    case AttributeType::Date: return v.isDate();
    case AttributeType::Binary: return v.isData();
    case AttributeType::Transformable: return false;
  }
  return false;
}

// A signed integer already in the 32-bit range: truncating it would make
// the same value again.
bool fitsInteger32(const ns::Value& v) {
  // An unsigned value is refused even when small, so setValue stores it again as a signed one.
  if (!v.isInteger() || v.isUnsigned()) return false;
  const int64_t n = v.integerValue();
  return n == static_cast<int32_t>(n);
}

}  // namespace

// Every read or write of a value by name starts here: made in place, with
// only the failure out of line.
inline size_t ManagedObject::attributeIndexOrThrow(std::string_view key) const {
  const size_t index = entity_ ? entity_->indexOfAttribute(key) : EntityDescription::kNoProperty;
  if (index == EntityDescription::kNoProperty) unknownKey(entity_, key, "attribute");
  return index;
}

ManagedObject::~ManagedObject() {
  // The elements were built by hand in raw memory, so they are destroyed by hand, before the block
  // that may hold them is freed. Deleting a null ownBlock_ does nothing.
  std::destroy(attributes_.begin(), attributes_.end());
  std::destroy(toOne_.begin(), toOne_.end());
  std::destroy(toMany_.begin(), toMany_.end());
  ::operator delete(ownBlock_);
}

void ManagedObject::setUp(const EntityDescription* entity, ManagedObjectContext* context, ManagedObjectID id,
                          bool fault) {
  entity_ = entity;
  context_ = context;
  id_ = id;
  fault_ = fault;
  // One bit for each property, attributes first: with 3 attributes, relationship 1 has bit 4. A
  // call of markChanged for a relationship must therefore add the attribute count.
  changed_.reset(entity->attributes().size() + entity->relationships().size());
  if (!fault) makePropertyState();
}

void ManagedObject::makePropertyState() const {
  // Made the first time anything reads or writes it, const or not: the
  // state is the object's own storage, whose absence only this class sees.
  auto& self = const_cast<ManagedObject&>(*this);
  // The size must allow for the layout built below: the attributes, then a to-one pointer per
  // relationship, then a to-many set per relationship. Both relationship arrays have a slot for
  // every relationship, whichever kind it is, so one index serves for both.
  const size_t bytes = propertyStateBytes(*entity_);
  char* block = static_cast<char*>(room_);
  if (bytes > roomBytes_) block = static_cast<char*>(self.ownBlock_ = ::operator new(bytes));
  const size_t attributes = entity_->attributes().size();
  const size_t relationships = entity_->relationships().size();
  // Made empty in place. Nothing below throws once the block is there.
  self.attributes_ = {reinterpret_cast<Attribute*>(block), attributes};
  std::uninitialized_value_construct(attributes_.begin(), attributes_.end());
  block += attributes * sizeof(Attribute);
  self.toOne_ = {reinterpret_cast<ManagedObject**>(block), relationships};
  std::uninitialized_fill(toOne_.begin(), toOne_.end(), nullptr);
  block += relationships * sizeof(ManagedObject*);
  self.toMany_ = {reinterpret_cast<ToMany*>(block), relationships};
  std::uninitialized_value_construct(toMany_.begin(), toMany_.end());
  self.stateMade_ = true;
}

void ManagedObject::fireFault() const {
  // Without a context there is nowhere to fill it from, and the object stays a fault.
  if (fault_ && context_) context_->fulfillFault(const_cast<ManagedObject*>(this));
}

void ManagedObject::readyAttribute(size_t index) const {
  fireFault();
  // A filled object may still have attributes left unread, so this second test comes after the
  // fault is filled.
  if (attributeState()[index].unread && context_) {
    context_->readUnreadAttributes(const_cast<ManagedObject*>(this));
  }
}

size_t ManagedObject::relationshipIndexOrThrow(std::string_view key, bool toMany) const {
  if (!entity_) unknownKey(entity_, key, "relationship");
  auto index = entity_->relationshipIndex(key);
  // A relationship of the other kind counts as unknown, so object() on a to-many key throws.
  if (!index || entity_->relationships()[*index].toMany != toMany) {
    unknownKey(entity_, key, toMany ? "to-many relationship" : "to-one relationship");
  }
  return *index;
}

const ManagedObject::Attribute& ManagedObject::attribute(size_t index) const {
  readyAttribute(index);
  return attributeState()[index];
}

void ManagedObject::markChanged(size_t property) {
  changed_.set(property);
  if (context_) context_->objectDidChange(this);
}

ns::Value ManagedObject::value(std::string_view key) const {
  size_t i = attributeIndexOrThrow(key);
  if (entity_->attributes()[i].type == AttributeType::Transformable) {
    throw ns::Exception(ns::kInvalidArgumentException, "attribute " + std::string(key) + " is transformable");
  }
  return attribute(i).value;
}

void ManagedObject::setValue(std::string_view key, ns::Value value) {
  size_t i = attributeIndexOrThrow(key);
  const AttributeDescription& description = entity_->attributes()[i];
  // Tested before the fault fires and before any write, so a refused value leaves the object as it
  // was.
  if (!valueFitsType(description.type, value)) {
    throw ns::Exception(ns::kInvalidArgumentException,
                        "wrong type of value for " + entity_->name() + "." + description.name);
  }
  if (description.type == AttributeType::Integer32 && !value.isNull() && !fitsInteger32(value)) {
    // Keeps the low 32 bits, so 4294967298 is stored as 2. Done before the comparison below, which
    // then sees the form that would be stored.
    value = ns::Value(static_cast<int64_t>(static_cast<int32_t>(value.integerValue())));
  }
  fireFault();
  Attribute& a = attributeState()[i];
  // Setting the value it already has is no change. A value not read is
  // not read to tell: it is written again.
  if (!a.unread && a.value == value) return;
  // Cleared so that readyAttribute does not later fetch the stored value over the new one.
  a.unread = false;
  a.value = std::move(value);
  markChanged(i);
}

const std::any& ManagedObject::transformable(std::string_view key) const {
  size_t i = attributeIndexOrThrow(key);
  const AttributeDescription& description = entity_->attributes()[i];
  if (description.type != AttributeType::Transformable) {
    throw ns::Exception(ns::kInvalidArgumentException, "attribute " + std::string(key) + " is not transformable");
  }
  readyAttribute(i);
  Attribute& a = const_cast<Attribute&>(attributeState()[i]);
  if (!a.decoded) {
    // Set even when there are no bytes or no transformer, so the attempt is not repeated; the
    // caller then gets an empty std::any. The reference returned is to this cache, so later
    // setters, takeTransformable and releaseDecodedTransformable change what it refers to.
    a.decoded = true;
    a.object.reset();
    if (a.value.isData()) {
      auto transformer = ValueTransformer::valueTransformerForName(description.valueTransformerName);
      if (transformer) a.object = transformer->reverseTransformedValue(std::any(*a.value.asData()));
    }
  }
  return a.object;
}

void ManagedObject::releaseDecodedTransformable(std::string_view key) {
  size_t i = attributeIndexOrThrow(key);
  if (entity_->attributes()[i].type != AttributeType::Transformable) {
    throw ns::Exception(ns::kInvalidArgumentException, "attribute " + std::string(key) + " is not transformable");
  }
  Attribute& a = attributeState()[i];
  // A value set since it was read has no stored bytes to come back from.
  if (fault_ || !a.decoded || !a.value.isData()) return;
  a.object.reset();
  a.decoded = false;
}

std::any ManagedObject::takeTransformable(std::string_view key) {
  const std::any& decoded = transformable(key);
  Attribute& a = attributeState()[attributeIndexOrThrow(key)];
  // Nothing decoded stays known as such, and is not decoded again.
  if (!a.value.isData() || !decoded.has_value()) return decoded;
  // Handed over without a copy. The bytes stay, so clearing decoded makes the next read decode
  // afresh; an object set by setTransformable has no bytes and is copied out above instead.
  std::any taken = std::move(a.object);
  a.object.reset();
  a.decoded = false;
  return taken;
}

std::optional<ns::Data> ManagedObject::transformableData(std::string_view key) const {
  size_t i = attributeIndexOrThrow(key);
  if (entity_->attributes()[i].type != AttributeType::Transformable) {
    throw ns::Exception(ns::kInvalidArgumentException, "attribute " + std::string(key) + " is not transformable");
  }
  readyAttribute(i);
  const Attribute& a = attributeState()[i];
  // After setTransformable there are no bytes until the object is encoded, so this gives nothing
  // then.
  if (!a.value.isData()) return std::nullopt;
  return *a.value.asData();
}

void ManagedObject::setTransformableData(std::string_view key, ns::Data data) {
  size_t i = attributeIndexOrThrow(key);
  if (entity_->attributes()[i].type != AttributeType::Transformable) {
    throw ns::Exception(ns::kInvalidArgumentException, "attribute " + std::string(key) + " is not transformable");
  }
  fireFault();
  Attribute& a = attributeState()[i];
  // The cached object belongs to the old bytes. Unlike setValue, this marks a change even if the
  // new bytes are the same.
  a.object.reset();
  a.decoded = false;
  a.unread = false;
  a.value = ns::Value(std::move(data));
  markChanged(i);
}

void ManagedObject::setTransformable(std::string_view key, std::any value) {
  size_t i = attributeIndexOrThrow(key);
  if (entity_->attributes()[i].type != AttributeType::Transformable) {
    throw ns::Exception(ns::kInvalidArgumentException, "attribute " + std::string(key) + " is not transformable");
  }
  fireFault();
  Attribute& a = attributeState()[i];
  a.object = std::move(value);
  a.decoded = true;
  a.unread = false;
  a.value = ns::Value();  // encoded again when saved
  markChanged(i);
}

std::shared_ptr<ManagedObject> ManagedObject::object(std::string_view key) const {
  size_t r = relationshipIndexOrThrow(key, false);
  fireFault();
  // Links do not own their target; the caller gets an owning pointer, so the target must itself be
  // held by a shared_ptr.
  ManagedObject* target = toOneState()[r];
  return target ? target->shared_from_this() : nullptr;
}

void ManagedObject::checkSameContext(const ManagedObject* other) const {
  if (other && other->context_ != context_) {
    throw ns::Exception(ns::kInvalidArgumentException,
                        "illegal relationship between objects in different contexts");
  }
}

void ManagedObject::setObject(std::string_view key, const std::shared_ptr<ManagedObject>& value) {
  size_t r = relationshipIndexOrThrow(key, false);
  checkSameContext(value.get());
  if (value && &value->entity() != entity_->relationships()[r].destination) {
    throw ns::Exception(ns::kInvalidArgumentException, "wrong entity for relationship " + std::string(key));
  }
  fireFault();
  setToOne(r, value.get(), true);
}

// Changes a link at both ends: detach the old target, set the pointer here, attach to the new
// target. The callers here fill this object's fault first. With track false the links change but
// nothing is marked as changed.
void ManagedObject::setToOne(size_t r, ManagedObject* target, bool track) {
  ManagedObject* old = toOneState()[r];
  if (old == target) return;
  const RelationshipDescription& rel = entity_->relationships()[r];
  size_t inverse = rel.inverseIndex;
  bool inverseToMany = rel.destination->relationships()[inverse].toMany;
  if (old) {
    if (inverseToMany) {
      old->unlinkToMany(inverse, this, track);
    } else {
      old->fireFault();
      // Cleared only if the old target still points here.
      if (old->toOneState()[inverse] == this) {
        old->toOneState()[inverse] = nullptr;
        if (track) old->markChanged(old->entity_->attributes().size() + inverse);
      }
    }
  }
  toOneState()[r] = target;
  if (track) markChanged(entity_->attributes().size() + r);
  if (target) {
    if (inverseToMany) {
      target->linkToMany(inverse, this, track);
    } else {
      target->fireFault();
      // A one-to-one takes the target from its former partner. With a linked to x and b to y,
      // setting a to y leaves x and b without a partner. The partner has the same entity as this
      // object, so r is its index too.
      ManagedObject* partner = target->toOneState()[inverse];
      if (partner && partner != this) {
        partner->toOneState()[r] = nullptr;
        if (track) partner->markChanged(partner->entity_->attributes().size() + r);
      }
      target->toOneState()[inverse] = this;
      if (track) target->markChanged(target->entity_->attributes().size() + inverse);
    }
  }
}

void ManagedObject::linkToMany(size_t r, ManagedObject* member, bool track) {
  ToMany& set = toManyState()[r];
  // A set not yet loaded is left so: adding one member would not make it whole, and loadedToMany
  // has it read when it is asked for.
  if (set.loaded) set.add(member);
  if (track) markChanged(entity_->attributes().size() + r);
}

void ManagedObject::unlinkToMany(size_t r, ManagedObject* member, bool track) {
  toManyState()[r].remove(member);
  if (track) markChanged(entity_->attributes().size() + r);
}

const ManagedObject::ToMany& ManagedObject::loadedToMany(size_t r) const {
  fireFault();
  if (!toManyState()[r].loaded && context_) context_->loadToMany(const_cast<ManagedObject*>(this), r);
  return toManyState()[r];
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObject::objects(std::string_view key) const {
  size_t r = relationshipIndexOrThrow(key, true);
  std::vector<std::shared_ptr<ManagedObject>> result;
  const auto& members = loadedToMany(r).members();
  result.reserve(members.size());
  // The result owns its members and is a copy of the set, so links may change while the caller
  // walks it.
  for (ManagedObject* o : members) result.push_back(o->shared_from_this());
  return result;
}

size_t ManagedObject::countOfObjects(std::string_view key) const {
  size_t r = relationshipIndexOrThrow(key, true);
  fireFault();
  // Counting needs no member made into an object: the store counts.
  if (!toManyState()[r].loaded && context_) {
    size_t n = context_->countToMany(this, r);
    // kNotFound means no count was to be had, and the set is loaded instead.
    if (n != ns::kNotFound) return n;
  }
  return loadedToMany(r).size();
}

void ManagedObject::addObject(std::string_view key, const std::shared_ptr<ManagedObject>& value) {
  size_t r = relationshipIndexOrThrow(key, true);
  if (!value) return;
  checkSameContext(value.get());
  const RelationshipDescription& rel = entity_->relationships()[r];
  if (&value->entity() != rel.destination) {
    throw ns::Exception(ns::kInvalidArgumentException, "wrong entity for relationship " + std::string(key));
  }
  // Loaded first, so that linkToMany, reached through setToOne, adds to a complete set.
  loadedToMany(r);
  value->fireFault();
  // The link is set from the member's to-one side. That detaches it from a former owner, and does
  // nothing if it already points here, so adding twice has no effect.
  value->setToOne(rel.inverseIndex, this, true);
}

void ManagedObject::removeObject(std::string_view key, const std::shared_ptr<ManagedObject>& value) {
  size_t r = relationshipIndexOrThrow(key, true);
  if (!value) return;
  const RelationshipDescription& rel = entity_->relationships()[r];
  value->fireFault();
  // A value that belongs to another object is left alone.
  if (value->toOneState()[rel.inverseIndex] == this) value->setToOne(rel.inverseIndex, nullptr, true);
}

KeyPathValue ManagedObject::valueForKeyPath(std::string_view keyPath) const {
  // Resolves the path anew on each call; to read many objects, build one KeyPath and evaluate it
  // on each.
  return KeyPath(*entity_, keyPath).evaluate(*this);
}

}  // namespace cd
