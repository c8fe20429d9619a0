#pragma once
// A process table for signal tests: entries in memory shared with forked children.

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "platform/signals/signals.h"

namespace kestrune::testing {

class SharedRoster : public SignalRoster {
 public:
  struct Entry {
    std::atomic<int> pid{0};
    int group = 0;
    std::atomic<std::int32_t> pending{0};
  };
  static constexpr int size = 8;

  SharedRoster() {
    void* memory =
        ::mmap(nullptr, sizeof(Entry) * size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    entries_ = new (memory) Entry[size];
  }
  ~SharedRoster() override { ::munmap(entries_, sizeof(Entry) * size); }

  /// Takes an entry for `pid` in `group`, and returns its pending word.
  Entry& add(int pid, int group) {
    for (int i = 0; i < size; ++i) {
      int free = 0;
      if (entries_[i].pid.compare_exchange_strong(free, pid)) {
        entries_[i].group = group;
        entries_[i].pending = 0;
        return entries_[i];
      }
    }
    std::abort();
  }
  bool has(int pid) const {
    for (int i = 0; i < size; ++i)
      if (entries_[i].pid == pid) return true;
    return false;
  }

  void for_each(const std::function<Visit(SignalTarget&)>& visit) override {
    for (int i = 0; i < size; ++i) {
      if (entries_[i].pid == 0) continue;
      SignalTarget target{entries_[i].pid, entries_[i].group, &entries_[i].pending};
      if (visit(target) == Visit::free_entry) entries_[i].pid = 0;
    }
  }

 private:
  Entry* entries_;
};

}  // namespace kestrune::testing
