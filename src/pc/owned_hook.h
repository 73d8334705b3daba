// A function set by one owner and let go of only by that owner: the registrations through which
// the machines' plain calls (a received byte, a character put on the console, the shift state)
// reach the object that set them, so that an object that goes away takes its own function with
// it and leaves another's in place.
#pragma once

#include <functional>
#include <utility>

namespace pc {

template <typename Signature>
class OwnedHook {
 public:
  using Function = std::function<Signature>;

  // `owner` is whoever sets it (null for none in particular).
  void Set(Function function, const void* owner) {
    function_ = std::move(function);
    owner_ = owner;
  }
  // Lets go of the function when `owner` set it.
  void Drop(const void* owner) {
    if (owner_ == owner) Clear();
  }
  void Clear() {
    function_ = nullptr;
    owner_ = nullptr;
  }
  explicit operator bool() const { return static_cast<bool>(function_); }
  const Function& function() const { return function_; }
  template <typename... Args>
  void operator()(Args&&... args) const {
    function_(std::forward<Args>(args)...);
  }

 private:
  Function function_;
  const void* owner_ = nullptr;
};

}  // namespace pc
