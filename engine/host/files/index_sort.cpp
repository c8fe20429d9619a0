// The sort that index building uses: (value, id) pairs sorted by value, then id, byte for byte.
// The builder only needs the pairs of one value together, and each value's ids in order, so the
// pairs are sorted in memory as long as they fit in a budget; beyond it they all go to the sort
// engine, which spills to run files.

#include "host/files/index_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "record/index/index_build.h"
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

/// The sort engine's pass: every pair an item of two left-justified keys.
class EngineSort {
 public:
  void start() {
    sortinit();
    srtkey = 2;
    for (int k = 0; k < 2; ++k) {
      Qjust[static_cast<std::size_t>(k)] = sort_just::left;
      Qdir[static_cast<std::size_t>(k)] = 1;
    }
    pelopt = 0;
    open_ = true;
  }
  bool open() const { return open_; }
  void insert(STR value, STR id) {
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
  void finish(const std::function<void(STR, STR)>& each) {
    PairSink sink(each);
    Outselptr = &sink;
    qinsert(std::string());
    Outselptr = nullptr;
  }
  void end() {
    if (!open_) return;
    open_ = false;
    Outselptr = nullptr;
    sortfin();
  }

 private:
  bool open_ = false;
};

/// Pairs kept in one buffer, each found by an entry that also holds the first eight bytes of its
/// value, so that most comparisons never reach the buffer.
class MemorySort {
 public:
  static constexpr std::size_t default_budget = std::size_t{64} << 20;
  std::size_t budget = default_budget;  // bytes of pairs and entries

  void clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    entries_.clear();
    entries_.shrink_to_fit();
  }
  bool full() const { return bytes_.size() + entries_.size() * sizeof(Entry) > budget; }
  void insert(STR value, STR id) {
    entries_.push_back(Entry{prefix_of(value), prefix_of(id), bytes_.size(),
                             static_cast<std::uint32_t>(value.size()),
                             static_cast<std::uint32_t>(id.size())});
    bytes_.append(value).append(id);
  }
  // Sorted, the entries point all over the buffer: texts of at most eight bytes are taken from
  // their prefixes instead, which saves a cache miss for each.
  void each_pair(const std::function<void(STR, STR)>& each) const {
    char value[8], id[8];
    for (const Entry& e : entries_)
      each(e.value_size <= 8 ? unpack(e.value_prefix, e.value_size, value) : value_of(e),
           e.id_size <= 8 ? unpack(e.id_prefix, e.id_size, id) : id_of(e));
  }
  void sort() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      if (const int c =
              compare(a.value_prefix, a.value_size, value_of(a), b.value_prefix, b.value_size, value_of(b));
          c != 0)
        return c < 0;
      return compare(a.id_prefix, a.id_size, id_of(a), b.id_prefix, b.id_size, id_of(b)) < 0;
    });
  }

 private:
  struct Entry {
    std::uint64_t value_prefix, id_prefix;  // their first eight bytes, the first one highest
    std::size_t at;
    std::uint32_t value_size, id_size;
  };

  // Byte order of two texts by their prefixes first: texts of at most eight bytes are all in the
  // prefix, but for their lengths.
  static int compare(std::uint64_t a_prefix, std::uint32_t a_size, STR a, std::uint64_t b_prefix,
                     std::uint32_t b_size, STR b) {
    if (a_prefix != b_prefix) return a_prefix < b_prefix ? -1 : 1;
    if (a_size <= 8 && b_size <= 8) return (a_size > b_size) - (a_size < b_size);
    return a.compare(b);
  }
  static std::uint64_t prefix_of(STR value) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8 && i < value.size(); ++i)
      prefix |= static_cast<std::uint64_t>(static_cast<unsigned char>(value[i])) << (56 - 8 * i);
    return prefix;
  }
  static STR unpack(std::uint64_t prefix, std::uint32_t size, char (&out)[8]) {
    for (std::uint32_t i = 0; i < size; ++i) out[i] = static_cast<char>(prefix >> (56 - 8 * i));
    return STR(out, size);
  }
  STR value_of(const Entry& e) const { return STR(bytes_).substr(e.at, e.value_size); }
  STR id_of(const Entry& e) const { return STR(bytes_).substr(e.at + e.value_size, e.id_size); }

  std::string bytes_;
  std::vector<Entry> entries_;
};

class EngineIndexSort final : public IndexSort {
 public:
  void set_budget(std::size_t bytes) { memory_.budget = bytes; }
  bool start() override {
    end();
    return true;
  }
  void insert(STR value, STR id) override {
    if (engine_.open()) return engine_.insert(value, id);
    memory_.insert(value, id);
    if (memory_.full()) spill();
  }
  void finish(const std::function<void(STR, STR)>& each) override {
    if (engine_.open()) return engine_.finish(each);
    memory_.sort();
    memory_.each_pair(each);
  }
  void end() override {
    engine_.end();
    memory_.clear();
  }

 private:
  // Hands every pair kept so far to the sort engine, which takes the rest too.
  void spill() {
    engine_.start();
    memory_.each_pair([this](STR value, STR id) { engine_.insert(value, id); });
    memory_.clear();
  }

  MemorySort memory_;
  EngineSort engine_;
};

EngineIndexSort engine_index_sort;
[[maybe_unused]] const bool plugged = (set_index_sort(&engine_index_sort), true);

}  // namespace

void set_index_sort_budget(std::size_t bytes) { engine_index_sort.set_budget(bytes); }
}  // namespace kestrune
