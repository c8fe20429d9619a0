#include "sort/merge.h"

#include <algorithm>
#include <cstdint>

#include "sort/sort.h"

namespace kestrune {
namespace {

constexpr std::size_t insertion_run = 16;

// An item as the batch sort moves it: where it lies, and the leading bytes of its first key
// when the order can decide by them.
struct SortEntry {
  ItemOrder::Prefix prefix;
  std::uint32_t at;
};

template <typename T, typename Compare>
void insertion_sort(T* first, T* last, const Compare& compare) {
  for (T* i = first + 1; i < last; ++i) {
    if (compare(*i, *(i - 1)) >= 0) continue;
    T item = std::move(*i);
    T* j = i;
    do {
      *j = std::move(*(j - 1));
      --j;
    } while (j > first && compare(item, *(j - 1)) < 0);
    *j = std::move(item);
  }
}

// Merges the sorted ranges [left, middle) and [middle, right) into `out`; ties take the left.
template <typename T, typename Compare>
void merge_ranges(T* left, T* middle, T* right, T* out, const Compare& compare) {
  T* a = left;
  T* b = middle;
  while (a < middle && b < right) *out++ = std::move(compare(*b, *a) < 0 ? *b++ : *a++);
  out = std::move(a, middle, out);
  std::move(b, right, out);
}

template <typename T, typename Compare>
void merge_sort(std::vector<T>& items, const Compare& compare) {
  const std::size_t n = items.size();
  if (n < 2) return;
  for (std::size_t start = 0; start < n; start += insertion_run)
    insertion_sort(items.data() + start, items.data() + std::min(n, start + insertion_run), compare);
  if (n <= insertion_run) return;
  std::vector<T> scratch(n);
  T* from = items.data();
  T* to = scratch.data();
  for (std::size_t width = insertion_run; width < n; width *= 2) {
    for (std::size_t start = 0; start < n; start += 2 * width) {
      const std::size_t middle = std::min(n, start + width);
      const std::size_t end = std::min(n, start + 2 * width);
      merge_ranges(from + start, from + middle, from + end, to + start, compare);
    }
    std::swap(from, to);
  }
  if (from != items.data()) items.swap(scratch);
}

}  // namespace

void sort_items(std::vector<STR>& items, const ItemOrder& order) {
  if (items.size() < 2) return;
  if (!order.has_prefixes() || items.size() > UINT32_MAX) {
    merge_sort(items, [&](STR a, STR b) { return order.compare(a, b); });
    return;
  }
  // The entries are sorted in place of the views: most comparisons are decided by the prefixes
  // alone, without reaching the items' bytes, and each view moves once at the end.
  std::vector<SortEntry> entries(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    entries[i] = {order.prefix_of(items[i]), static_cast<std::uint32_t>(i)};
  merge_sort(entries, [&](const SortEntry& a, const SortEntry& b) {
    if (const int c = order.compare_prefixes(a.prefix, b.prefix); c != 0) return c;
    return order.compare(items[a.at], items[b.at]);
  });
  std::vector<STR> sorted(items.size());
  for (std::size_t i = 0; i < entries.size(); ++i) sorted[i] = items[entries[i].at];
  items.swap(sorted);
}

MergeInput MergeInput::from_memory(HeldItems items) {
  MergeInput input;
  input.items_ = std::move(items);
  return input;
}

MergeInput MergeInput::from_run(const std::string& path) {
  MergeInput input;
  input.run_ = std::make_unique<RunReader>(path);
  return input;
}

MergeInput::~MergeInput() {
  if (run_) run_->close_and_remove();
}

bool MergeInput::next(std::string& item) {
  if (run_) {
    if (run_->next(item)) return true;
    run_->close_and_remove();
    run_.reset();
    return false;
  }
  if (position_ == items_.size()) {
    items_.clear();
    position_ = 0;
    return false;
  }
  item.assign(items_.items[position_++]);
  return true;
}

void merge_inputs(std::vector<MergeInput>& inputs, const ItemOrder& order, bool unique,
                  const std::function<void(std::string&)>& sink) {
  std::vector<std::string> heads(inputs.size());
  // The prefix of each head's first key, when the order has them: most comparisons of the heap
  // are decided there, without reaching the items.
  const bool by_prefixes = order.has_prefixes();
  std::vector<ItemOrder::Prefix> prefixes(inputs.size());
  const auto advance = [&](std::size_t i) {
    if (!inputs[i].next(heads[i])) return false;
    if (by_prefixes) prefixes[i] = order.prefix_of(heads[i]);
    return true;
  };
  std::vector<std::size_t> heap;
  // The heap's top is the input whose head comes first; ties go to the older input.
  const auto after = [&](std::size_t x, std::size_t y) {
    int c = order.compare_prefixes(prefixes[x], prefixes[y]);
    if (c == 0) c = order.compare(heads[x], heads[y]);
    return c > 0 || (c == 0 && x > y);
  };
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (advance(i)) heap.push_back(i);
  std::make_heap(heap.begin(), heap.end(), after);
  std::string previous, item;
  bool has_previous = false;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const std::size_t source = heap.back();
    // The item and the head trade buffers, so that the next head is read into the room of the
    // item before: a merge allocates nothing once its buffers have grown.
    item.swap(heads[source]);
    if (advance(source)) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
    if (unique && has_previous && order.compare(previous, item) == 0) {
      list_id_count -= srtkey;
      continue;
    }
    // The sink may change the item, so the one that later items are compared with is a copy.
    if (unique) {
      previous.assign(item);
      has_previous = true;
    }
    sink(item);
  }
}

}  // namespace kestrune
