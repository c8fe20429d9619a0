#pragma once
// Process-wide state that outlives static destruction.

#include <new>
#include <utility>

namespace kestrune {

/// Holds a T that is made on first use and never destroyed. The installation's per-process
/// state uses it: at exit, destroying it would release shared holds (or use a gate that is
/// already gone) in an order nobody controls; the system drops a dying process's holds itself,
/// and the next process clears up as after any other death.
template <class T>
class Lasting {
 public:
  template <class... A>
  explicit Lasting(A&&... args) {
    new (storage_) T(std::forward<A>(args)...);
  }
  Lasting(const Lasting&) = delete;
  Lasting& operator=(const Lasting&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace kestrune
