#pragma once
// A sort of rows by their key values through the sort engine. Each row carries its length, so
// that any byte can stand in it.

#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "sort/item_arena.h"

namespace kestrune {

class RunReader;

/// The payloads of a finished sort, in order, one at a time: held in memory, or, past the
/// memory a sort may hold (SELBUF), read back from a run file of the temporary directory,
/// which goes with them.
class SortedRows {
 public:
  SortedRows();
  ~SortedRows();
  SortedRows(SortedRows&&) noexcept;
  SortedRows& operator=(SortedRows&&) noexcept;
  /// The next payload into `payload`; false after the last.
  bool next(std::string& payload);

 private:
  friend class RowSort;
  HeldItems rows_;
  std::size_t next_ = 0;
  std::unique_ptr<RunReader> file_;
};

/// One sort of rows under the block's sort settings, through the sort engine. Rows leave in
/// order with `finish`.
class RowSort {
 public:
  /// `right[i]` compares key i number-aware; `descending[i]` reverses it.
  RowSort(std::vector<bool> right, std::vector<bool> descending, bool unique = false);
  ~RowSort();
  RowSort(const RowSort&) = delete;
  RowSort& operator=(const RowSort&) = delete;
  /// Adds `payload` under `keys`. The sort keeps its own copy.
  void add(const std::vector<std::string>& keys, STR payload);
  /// The payloads in key order (stable for equal keys); the sort is closed.
  std::vector<std::string> finish();
  /// The same, handed out one at a time, so that a large sort never holds them all.
  SortedRows take();

 private:
  class collector;
  std::unique_ptr<collector> list_;
  std::string item_;  // the item being made, kept for its room
  bool open_ = false;
};

}  // namespace kestrune
