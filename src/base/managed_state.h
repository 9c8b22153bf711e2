#pragma once
// Process-wide values registered once per type and handed to command
// handlers by type (the four registries live here).
#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace zv {

class ManagedState {
 public:
  // Registers a value for type T. Registering a type twice is a broken
  // invariant of start-up and throws.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      throw std::logic_error("state for type '" + std::string(type_name<T>()) + "' is already being managed");
    }
  }

  // The registered value, or null when T was never registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Lets go of every registered value, before what they may call back into
  // (the application's events) goes: an owner's teardown calls it first.
  void clear() {
    std::unordered_map<std::type_index, std::any> gone;
    {
      std::lock_guard lock(mu_);
      gone.swap(values_);
    }
  }

  template <class T>
  static const char* type_name() {
    return T::kTypeName;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace zv
