#include "sort/merge.h"

#include <algorithm>

#include "sort/sort.h"

namespace kestrune {
namespace {

constexpr std::size_t insertion_run = 16;

void insertion_sort(std::string* first, std::string* last, const ItemOrder& order) {
  for (std::string* i = first + 1; i < last; ++i) {
    if (order.compare(*i, *(i - 1)) >= 0) continue;
    std::string item = std::move(*i);
    std::string* j = i;
    do {
      *j = std::move(*(j - 1));
      --j;
    } while (j > first && order.compare(item, *(j - 1)) < 0);
    *j = std::move(item);
  }
}

// Merges the sorted ranges [left, middle) and [middle, right) into `out`; ties take the left.
void merge_ranges(std::string* left, std::string* middle, std::string* right, std::string* out,
                  const ItemOrder& order) {
  std::string* a = left;
  std::string* b = middle;
  while (a < middle && b < right) *out++ = std::move(order.compare(*b, *a) < 0 ? *b++ : *a++);
  out = std::move(a, middle, out);
  std::move(b, right, out);
}

}  // namespace

void sort_items(std::vector<std::string>& items, const ItemOrder& order) {
  const std::size_t n = items.size();
  if (n < 2) return;
  for (std::size_t start = 0; start < n; start += insertion_run)
    insertion_sort(items.data() + start, items.data() + std::min(n, start + insertion_run), order);
  if (n <= insertion_run) return;
  std::vector<std::string> scratch(n);
  std::string* from = items.data();
  std::string* to = scratch.data();
  for (std::size_t width = insertion_run; width < n; width *= 2) {
    for (std::size_t start = 0; start < n; start += 2 * width) {
      const std::size_t middle = std::min(n, start + width);
      const std::size_t end = std::min(n, start + 2 * width);
      merge_ranges(from + start, from + middle, from + end, to + start, order);
    }
    std::swap(from, to);
  }
  if (from != items.data()) items.swap(scratch);
}

MergeInput MergeInput::from_memory(std::vector<std::string> items) {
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
    items_ = {};
    position_ = 0;
    return false;
  }
  item = std::move(items_[position_++]);
  return true;
}

void merge_inputs(std::vector<MergeInput>& inputs, const ItemOrder& order, bool unique,
                  const std::function<void(std::string&)>& sink) {
  std::vector<std::string> heads(inputs.size());
  std::vector<std::size_t> heap;
  // The heap's top is the input whose head comes first; ties go to the older input.
  const auto after = [&](std::size_t x, std::size_t y) {
    const int c = order.compare(heads[x], heads[y]);
    return c > 0 || (c == 0 && x > y);
  };
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].next(heads[i])) heap.push_back(i);
  std::make_heap(heap.begin(), heap.end(), after);
  std::string previous;
  bool has_previous = false;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const std::size_t source = heap.back();
    std::string item = std::move(heads[source]);
    if (inputs[source].next(heads[source])) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
    if (unique && has_previous && order.compare(previous, item) == 0) {
      list_id_count -= srtkey;
      continue;
    }
    // The sink may take the item over, so the one that later items are compared with is a copy.
    if (unique) {
      previous.assign(item);
      has_previous = true;
    }
    sink(item);
  }
}

}  // namespace kestrune
