// An allocator for std::allocate_shared that leaves a given number of
// bytes of room behind what it allocates and says where that room starts:
// an object, its reference counts and storage sized at run time then come
// in one allocation. The room is raw memory; its user constructs and
// destroys what it puts there before the block is freed.
#pragma once

#include <cstddef>
#include <new>

namespace cd {

template <class T>
class RoomAllocator {
 public:
  using value_type = T;

  // `where` receives the start of the room at the allocation (and is not
  // used afterwards: the copy kept by the shared pointer only frees).
  RoomAllocator(size_t room, void** where) : room_(room), where_(where) {}
  template <class U>
  RoomAllocator(const RoomAllocator<U>& other) : room_(other.room_), where_(other.where_) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    char* block = static_cast<char*>(::operator new(headBytes(n) + room_));
    if (where_) *where_ = block + headBytes(n);
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p); }

  template <class U>
  bool operator==(const RoomAllocator<U>& other) const {
    return room_ == other.room_;
  }

 private:
  template <class>
  friend class RoomAllocator;

  // The room starts aligned for anything.
  static size_t headBytes(size_t n) {
    constexpr size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    return (n * sizeof(T) + align - 1) / align * align;
  }

  size_t room_;
  void** where_;
};

}  // namespace cd
