#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace quorvane::wow {

// Values computed from one loaded database, kept beside it so that asking again while the file is
// unchanged costs no work. The cache makes one store per load of a file and it lives exactly as
// long as that load's database: a file that changes and loads again starts with an empty store.
//
// There is one slot per type (give every kind of derived value its own type). A slot remembers the
// version it was built for, a text the caller composes from whatever else the value depends on
// (a file time, the loads of other databases); asking with another version builds the value again
// and replaces it, so a slot never holds more than one value. Several callers asking for one slot
// at once get one build: the others wait for it, while callers of other slots go on. A build that
// throws leaves the slot as it was, and the exception goes to its caller. Thread-safe.
class DerivedValues {
 public:
  template <class T, class Build>
  std::shared_ptr<const T> get(std::string_view version, Build&& build) {
    Slot& slot = slot_for(typeid(T));
    std::lock_guard lock(slot.mutex);
    if (!slot.value || slot.version != version) {
      std::shared_ptr<const T> built = std::make_shared<const T>(std::forward<Build>(build)());
      slot.version = std::string(version);
      slot.value = std::move(built);
    }
    return std::static_pointer_cast<const T>(slot.value);
  }

 private:
  struct Slot {
    std::mutex mutex;  // held while the value is built
    std::string version;
    std::shared_ptr<const void> value;
  };

  Slot& slot_for(std::type_index type);

  std::mutex mutex_;                                        // guards the table, not the slots
  std::map<std::type_index, std::unique_ptr<Slot>> slots_;  // never shrinks: slots stay put
};

}  // namespace quorvane::wow
