// An object of the store: an instance of an entity, living in one context.
//
// Attributes are read and written by name as ns::Value (null is nil);
// transformable attributes hold any object (std::any, empty is nil).
// Relationships hold other objects of the same context; setting one side
// keeps the inverse side in step, as the platform does. An object fetched
// as a reference only (a fault) loads its row on first access.
//
// Subclasses (the notes entities) add typed accessors on top of these.
// An object is used on its context's queue only.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/CoreData/EntityDescription.h"
#include "Platform/CoreData/ManagedObjectID.h"
#include "Platform/CoreData/RoomAllocator.h"
#include "Platform/CoreData/ToManySet.h"
#include "Platform/Foundation/Value.h"

namespace cd {

class ManagedObjectContext;
struct StoreRow;

// What a key path yields: an attribute value, or an object for a to-one
// relationship (value null then); both empty for nil.
struct KeyPathValue {
  ns::Value value;
  const class ManagedObject* object = nullptr;
  bool isObject = false;
};

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
 public:
  ManagedObject() = default;
  ManagedObject(const ManagedObject&) = delete;
  ManagedObject& operator=(const ManagedObject&) = delete;
  virtual ~ManagedObject();

  // An instance of T (this class or a subclass) with room for the state of
  // `entity`'s properties in the same allocation: a fetch makes one
  // allocation per object, not one per kind of property. Objects made
  // otherwise, or without the room (`withRoom` false: a fault that may
  // never be touched), allocate that state on their own when it is needed.
  template <class T>
  static std::shared_ptr<T> make(const EntityDescription& entity, bool withRoom = true) {
    const size_t bytes = withRoom ? propertyStateBytes(entity) : 0;
    void* room = nullptr;
    std::shared_ptr<T> object = std::allocate_shared<T>(RoomAllocator<T>(bytes, &room));
    ManagedObject& base = *object;
    base.room_ = room;
    base.roomBytes_ = static_cast<uint32_t>(bytes);
    return object;
  }

  const EntityDescription& entity() const { return *entity_; }
  const ManagedObjectID& objectID() const { return id_; }
  // The context the object lives in; null once its deletion was saved or
  // its context is gone.
  ManagedObjectContext* managedObjectContext() const { return context_; }

  bool isInserted() const { return inserted_; }
  bool isUpdated() const { return updated_; }
  bool isDeleted() const { return deleted_; }
  bool isFault() const { return fault_; }
  bool hasChanges() const { return inserted_ || updated_ || deleted_; }

  // Attributes. Unknown keys and values of the wrong type are programming
  // errors (ns::Exception). Integer32 values are truncated to 32 bits.
  ns::Value value(std::string_view key) const;
  void setValue(std::string_view key, ns::Value value);
  // Decoded once and kept: valid until the attribute is set or released,
  // the object is turned back into a fault or goes (a note's text can be large, and
  // callers copy only what they keep).
  const std::any& transformable(std::string_view key) const;
  void setTransformable(std::string_view key, std::any value);
  // Lets go of a transformable's decoded object while the stored bytes it
  // came from are still held (it is decoded again when asked for): a long
  // note's text need not be kept while a new one is made.
  void releaseDecodedTransformable(std::string_view key);
  // The decoded object, given up while the stored bytes it came from are
  // still held (it is decoded again when next asked for): whoever takes a
  // long note's text then holds it alone. A copy of a value set since.
  std::any takeTransformable(std::string_view key);
  // A transformable's bytes as the store holds them, not decoded (and not
  // kept decoded); nullopt when it holds none or a value set since has not
  // been saved.
  std::optional<ns::Data> transformableData(std::string_view key) const;
  // Sets a transformable by the bytes its value transformer makes of the
  // value, stored as they are and decoded only when asked for: a value
  // archived straight from what the caller holds need not be copied to be
  // set.
  void setTransformableData(std::string_view key, ns::Data data);

  // To-one relationships.
  std::shared_ptr<ManagedObject> object(std::string_view key) const;
  void setObject(std::string_view key, const std::shared_ptr<ManagedObject>& value);
  template <class T>
  std::shared_ptr<T> objectAs(std::string_view key) const {
    return std::dynamic_pointer_cast<T>(object(key));
  }

  // To-many relationships (unordered; the order is the order of arrival).
  std::vector<std::shared_ptr<ManagedObject>> objects(std::string_view key) const;
  // The number of members, counted by the store unless they are loaded.
  size_t countOfObjects(std::string_view key) const;
  void addObject(std::string_view key, const std::shared_ptr<ManagedObject>& value);
  void removeObject(std::string_view key, const std::shared_ptr<ManagedObject>& value);

  // "displayOrder", "folder", "folder.displayOrder": attributes and to-one
  // hops. An unknown key is a programming error.
  KeyPathValue valueForKeyPath(std::string_view keyPath) const;

 private:
  friend class ManagedObjectContext;
  friend class KeyPath;

  struct Attribute {
    ns::Value value;  // plain value; for a transformable, its stored data until decoded
    std::any object;  // a transformable's object once decoded or set
    bool decoded = false;
    bool unread = false;  // deferred, and not read from the store yet
  };
  // One bit per property; no allocation for entities of up to 64 properties.
  // The rest of the bits, when there are more, lie in a block of their own
  // whose size is kept beside the first 64: clearing the mask of a small
  // entity reads nothing else of the object.
  class PropertyMask {
   public:
    void reset(size_t count) {
      const size_t words = count > 64 ? (count - 64 + 63) / 64 : 0;
      if (words != moreWords_) {
        more_.reset(words ? new uint64_t[words] : nullptr);
        moreWords_ = static_cast<uint32_t>(words);
      }
      clear();
    }
    bool test(size_t i) const {
      if (i < 64) return (bits_ >> i) & 1;
      i -= 64;
      return (more_[i / 64] >> (i % 64)) & 1;
    }
    void set(size_t i) {
      if (i < 64) {
        bits_ |= uint64_t{1} << i;
      } else {
        i -= 64;
        more_[i / 64] |= uint64_t{1} << (i % 64);
      }
    }
    void clear() {
      bits_ = 0;
      if (moreWords_) std::fill(more_.get(), more_.get() + moreWords_, uint64_t{0});
    }

   private:
    uint64_t bits_ = 0;
    uint32_t moreWords_ = 0;
    std::unique_ptr<uint64_t[]> more_;
  };
  using ToMany = ToManySet;

  static size_t propertyStateBytes(const EntityDescription& entity) {
    // The arrays follow one another in the block (attributes, to-one
    // targets, to-many sets): each must start aligned where the one before ends.
    static_assert(alignof(Attribute) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(sizeof(Attribute) % alignof(ManagedObject*) == 0 && alignof(ToMany) <= alignof(ManagedObject*));
    const size_t relationships = entity.relationships().size();
    return entity.attributes().size() * sizeof(Attribute) + relationships * (sizeof(ManagedObject*) + sizeof(ToMany));
  }
  // A fault's property state is made when it is first needed: most faults
  // of a long fetch are only counted and never touched.
  void setUp(const EntityDescription* entity, ManagedObjectContext* context, ManagedObjectID id, bool fault);
  void makePropertyState() const;
  // The property state, made first if it was not. An object whose state
  // was never made has no relationship either way: whatever links two
  // objects makes the state of both.
  std::span<Attribute> attributeState() const {
    if (!stateMade_) makePropertyState();
    return attributes_;
  }
  std::span<ManagedObject*> toOneState() const {
    if (!stateMade_) makePropertyState();
    return toOne_;
  }
  std::span<ToMany> toManyState() const {
    if (!stateMade_) makePropertyState();
    return toMany_;
  }
  bool hasPropertyState() const { return stateMade_; }
  // Ask the processor to bring the object's own fields, or its attribute
  // state (the fields must be at hand to find it), into the cache ahead of
  // a pass over many objects that reaches it later: a hint, changing nothing.
  void prefetchFields() const {
    const char* at = reinterpret_cast<const char*>(this);
    for (size_t line = 0; line < sizeof(ManagedObject); line += kCacheLine) __builtin_prefetch(at + line);
  }
  void prefetchState() const {
    if (!stateMade_) return;
    const char* at = reinterpret_cast<const char*>(attributes_.data());
    for (size_t line = 0; line < attributes_.size_bytes(); line += kCacheLine) __builtin_prefetch(at + line);
  }
  static constexpr size_t kCacheLine = 64;
  void fireFault() const;
  // The fault fired and the attribute read, if it was left unread.
  void readyAttribute(size_t index) const;
  size_t attributeIndexOrThrow(std::string_view key) const;
  size_t relationshipIndexOrThrow(std::string_view key, bool toMany) const;
  void markChanged(size_t property);
  void checkSameContext(const ManagedObject* other) const;
  // Relationship edits; `track` marks the touched objects as changed.
  void setToOne(size_t relationship, ManagedObject* target, bool track);
  void linkToMany(size_t relationship, ManagedObject* member, bool track);
  void unlinkToMany(size_t relationship, ManagedObject* member, bool track);
  const ToMany& loadedToMany(size_t relationship) const;
  const Attribute& attribute(size_t index) const;

  const EntityDescription* entity_ = nullptr;
  ManagedObjectContext* context_ = nullptr;
  ManagedObjectID id_;
  bool fault_ = false;
  bool inserted_ = false;
  bool updated_ = false;
  bool deleted_ = false;
  bool pendingInserted_ = false;  // reported to observers at the next processPendingChanges
  bool pendingUpdated_ = false;
  bool missing_ = false;          // a fault whose row is gone
  // The objects of a fetch's batch that are loaded together when the first
  // of them is touched; shared by the batch's faults, dropped once loaded.
  std::shared_ptr<std::vector<std::weak_ptr<ManagedObject>>> faultBatch_;
  int64_t newKey_ = 0;            // the row key reserved while a save runs
  // The property state, one array after another in one block: the room
  // behind the object when make() made it, else a block of its own. Read
  // through the accessors above; the spans stay empty until it is made.
  std::span<Attribute> attributes_;
  std::span<ManagedObject*> toOne_;  // per relationship; unused for to-many
  std::span<ToMany> toMany_;         // per relationship; unused for to-one
  void* room_ = nullptr;             // from make(); raw until the state is made
  uint32_t roomBytes_ = 0;
  bool stateMade_ = false;           // the state is made; beside the room size, it takes no word of its own
  void* ownBlock_ = nullptr;         // allocated for the state when there was no room
  PropertyMask changed_;             // per property (attributes, then relationships) since the last save
};

}  // namespace cd
