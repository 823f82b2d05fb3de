#pragma once
// Pointers whose constness reaches the object: mutable through a mutable holder, const through a
// const one, so that whoever is given a const whole (the window's model, a const re-run set) is given
// the objects it points to as const too. A const holder is never copied (the copy would hand out the
// object mutably); a mutable one is.
#include <cstddef>
#include <memory>
#include <utility>

// Shares the object.
template <typename T>
class DeepPtr {
public:
  DeepPtr() = default;
  DeepPtr(std::nullptr_t) {}
  DeepPtr(std::shared_ptr<T> p) : p_(std::move(p)) {}
  DeepPtr(DeepPtr &o) : p_(o.p_) {}
  DeepPtr(DeepPtr const &) = delete;
  DeepPtr(DeepPtr &&) = default;
  DeepPtr &operator=(DeepPtr &o)
  {
    p_ = o.p_;
    return *this;
  }
  DeepPtr &operator=(DeepPtr const &) = delete;
  DeepPtr &operator=(DeepPtr &&) = default;
  DeepPtr &operator=(std::shared_ptr<T> p)
  {
    p_ = std::move(p);
    return *this;
  }
  DeepPtr &operator=(std::nullptr_t)
  {
    p_.reset();
    return *this;
  }

  T *get() { return p_.get(); }
  T const *get() const { return p_.get(); }
  T *operator->() { return p_.get(); }
  T const *operator->() const { return p_.get(); }
  T &operator*() { return *p_; }
  T const &operator*() const { return *p_; }
  explicit operator bool() const { return bool(p_); }
  // The shared pointer: mutable from a mutable holder, to a const object from a const one.
  std::shared_ptr<T> const &shared() { return p_; }
  std::shared_ptr<T const> shared() const { return p_; }
  operator std::shared_ptr<T> const &() { return p_; }
  operator std::shared_ptr<T const>() const { return p_; }
  void reset() { p_.reset(); }

  friend bool operator==(DeepPtr const &a, std::nullptr_t) { return !a.p_; }
  friend bool operator==(DeepPtr const &a, T const *b) { return a.p_.get() == b; }
  friend bool operator==(DeepPtr const &a, DeepPtr const &b) { return a.p_ == b.p_; }
  template <typename U>
  friend bool operator==(DeepPtr const &a, std::shared_ptr<U> const &b)
  {
    return a.p_ == b;
  }

private:
  std::shared_ptr<T> p_;
};

// Points at an object owned elsewhere.
template <typename T>
class DeepRawPtr {
public:
  DeepRawPtr() = default;
  DeepRawPtr(T *p) : p_(p) {}
  DeepRawPtr(DeepRawPtr &o) : p_(o.p_) {}
  DeepRawPtr(DeepRawPtr const &) = delete;
  DeepRawPtr &operator=(DeepRawPtr const &) = delete;
  DeepRawPtr &operator=(T *p)
  {
    p_ = p;
    return *this;
  }

  T *get() { return p_; }
  T const *get() const { return p_; }
  T *operator->() { return p_; }
  T const *operator->() const { return p_; }
  T &operator*() { return *p_; }
  T const &operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  operator T *() { return p_; }
  operator T const *() const { return p_; }

private:
  T *p_ = nullptr;
};
