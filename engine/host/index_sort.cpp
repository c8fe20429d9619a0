// The sort engine as index building uses it: (value, id) pairs sorted by value, then id.

#include <cstring>
#include <functional>
#include <optional>

#include "base/str.h"
#include "record/index_build.h"
#include "sort/sort.h"
#include "sort/sort_list.h"

namespace kestrune {
namespace {

/// Receives the sorted pairs, which the sort hands over as the id parts of its items.
class PairSink final : public SortList {
 public:
  explicit PairSink(const std::function<void(STR, STR)>& each) : each_(each) {}
  bool make() override { return true; }
  void append(STR part) override {
    STR value, id;
    if (split_index_pair(part, value, id)) each_(value, id);
  }
  bool activate() override { return true; }
  bool has_key_layout() const override { return true; }

 private:
  const std::function<void(STR, STR)>& each_;
};

class EngineIndexSort final : public IndexSort {
 public:
  bool start() override {
    sortinit();
    srtkey = 2;
    for (int k = 0; k < 2; ++k) {
      Qjust[static_cast<std::size_t>(k)] = sort_just::left;
      Qdir[static_cast<std::size_t>(k)] = 1;
    }
    pelopt = 0;
    open_ = true;
    return true;
  }
  void insert(STR value, STR id) override {
    std::string item;
    const std::string part = index_pair_part(value, id);
    item.reserve(value.size() + id.size() + part.size() + 12);
    item.append(value).push_back(mark::field);
    item.append(id).push_back(mark::field);
    item.push_back(mark::segment);
    item.append(part).push_back('\0');
    const auto length = static_cast<std::uint32_t>(part.size() + 1);
    item.append(reinterpret_cast<const char*>(&length), sizeof length);
    qinsert(std::move(item));
  }
  void finish(const std::function<void(STR, STR)>& each) override {
    PairSink sink(each);
    Outselptr = &sink;
    qinsert(std::string());
    Outselptr = nullptr;
  }
  void end() override {
    if (!open_) return;
    open_ = false;
    Outselptr = nullptr;
    sortfin();
  }

 private:
  bool open_ = false;
};

EngineIndexSort engine_index_sort;
[[maybe_unused]] const bool plugged = (set_index_sort(&engine_index_sort), true);

}  // namespace
}  // namespace kestrune
