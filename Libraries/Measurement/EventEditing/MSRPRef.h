// A counted reference to a value of the evaluator (MSRPRuntimeValue.h).
//
// The count lives in the value and is a plain integer: only one thread at
// a time uses a program's values, and an evaluation step copies and drops
// references all the time, so an atomic count and a separate control block
// would be most of what a step costs. The shared instances (undefined,
// null, true, false, break, continue) are used by every engine on every
// thread; they are never counted and never freed.
//
// Use it as a shared pointer: get, ->, *, a test for null, comparisons,
// MSRPMake to make a value and MSRPStaticCast / MSRPDynamicCast to convert.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

template <class T>
class MSRPRef {
 public:
  MSRPRef() noexcept = default;
  MSRPRef(std::nullptr_t) noexcept {}
  // Takes a reference of its own to the value (made with new).
  explicit MSRPRef(T* value) noexcept : value_(value) { retain(); }
  MSRPRef(const MSRPRef& other) noexcept : value_(other.value_) { retain(); }
  MSRPRef(MSRPRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  MSRPRef(const MSRPRef<U>& other) noexcept : value_(other.get()) {
    retain();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  MSRPRef(MSRPRef<U>&& other) noexcept : value_(other.release()) {}
  ~MSRPRef() { drop(); }

  MSRPRef& operator=(const MSRPRef& other) noexcept {
    MSRPRef(other).swap(*this);
    return *this;
  }
  MSRPRef& operator=(MSRPRef&& other) noexcept {
    MSRPRef(std::move(other)).swap(*this);
    return *this;
  }
  MSRPRef& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return value_; }
  T* operator->() const noexcept { return value_; }
  T& operator*() const noexcept { return *value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  // The references counted now (0 for null; shared instances report many).
  long use_count() const noexcept { return value_ ? value_->referenceCount() : 0; }

  void reset() noexcept { MSRPRef().swap(*this); }
  void swap(MSRPRef& other) noexcept { std::swap(value_, other.value_); }
  // Lets go of the value without dropping its reference: the caller now
  // owns that reference.
  T* release() noexcept { return std::exchange(value_, nullptr); }
  // Owns a reference the caller already holds (from release).
  static MSRPRef adopt(T* value) noexcept {
    MSRPRef ref;
    ref.value_ = value;
    return ref;
  }

 private:
  void retain() const noexcept {
    if (value_) value_->retainReference();
  }
  void drop() noexcept {
    if (value_) value_->releaseReference();
  }

  T* value_ = nullptr;
};

template <class T, class U>
bool operator==(const MSRPRef<T>& a, const MSRPRef<U>& b) noexcept {
  return a.get() == b.get();
}
template <class T>
bool operator==(const MSRPRef<T>& a, std::nullptr_t) noexcept {
  return a.get() == nullptr;
}

// A new value, counted once by the reference returned.
template <class T, class... Arguments>
MSRPRef<T> MSRPMake(Arguments&&... arguments) {
  return MSRPRef<T>(new T(std::forward<Arguments>(arguments)...));
}

template <class T, class U>
MSRPRef<T> MSRPStaticCast(const MSRPRef<U>& value) noexcept {
  return MSRPRef<T>(static_cast<T*>(value.get()));
}
template <class T, class U>
MSRPRef<T> MSRPDynamicCast(const MSRPRef<U>& value) noexcept {
  return MSRPRef<T>(dynamic_cast<T*>(value.get()));
}
