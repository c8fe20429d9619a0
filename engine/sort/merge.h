#pragma once
// Sorting a batch in memory and merging sorted inputs. Both are stable: of items that compare
// equal, the one given first comes out first. Neither needs the comparison to be a strict weak
// order, since `compare` (numbers mixed with text) is not one.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sort/item_arena.h"
#include "sort/item_order.h"
#include "sort/run_file.h"

namespace kestrune {

/// Sorts the views of `items` by `order` (the bytes stay where they are): a merge sort, n log n
/// comparisons.
void sort_items(std::vector<STR>& items, const ItemOrder& order);

/// One sorted input of a merge: a batch in memory, or a run file, which is removed once the
/// input is read out or dropped.
class MergeInput {
 public:
  static MergeInput from_memory(HeldItems items);
  static MergeInput from_run(const std::string& path);
  MergeInput(MergeInput&&) noexcept = default;
  MergeInput& operator=(MergeInput&&) noexcept = default;
  ~MergeInput();

  /// Copies the next item into `item`; false when the input is exhausted.
  bool next(std::string& item);

 private:
  MergeInput() = default;
  HeldItems items_;
  std::size_t position_ = 0;
  std::unique_ptr<RunReader> run_;
};

/// Merges the inputs, given oldest items first, handing each item in order to `sink` (which may
/// change the item's data part). With `unique`, an item whose keys equal those of the item
/// before it is dropped, and `list_id_count` is lowered by `srtkey`.
void merge_inputs(std::vector<MergeInput>& inputs, const ItemOrder& order, bool unique,
                  const std::function<void(std::string&)>& sink);

}  // namespace kestrune
