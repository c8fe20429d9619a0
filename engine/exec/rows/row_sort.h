#pragma once
// A sort of rows by their key values through the sort engine. Each row carries its length, so
// that any byte can stand in it.

#include <memory>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// One sort of rows under the block's sort settings, through the sort engine. Rows leave in
/// order with `finish`.
class row_sort {
 public:
  /// `right[i]` compares key i number-aware; `descending[i]` reverses it.
  row_sort(std::vector<bool> right, std::vector<bool> descending, bool unique = false);
  ~row_sort();
  row_sort(const row_sort&) = delete;
  row_sort& operator=(const row_sort&) = delete;
  /// Adds `payload` under `keys`.
  void add(const std::vector<std::string>& keys, STR payload);
  /// The payloads in key order (stable for equal keys); the sort is closed.
  std::vector<std::string> finish();

 private:
  class collector;
  std::unique_ptr<collector> list_;
  bool open_ = false;
};

}  // namespace kestrune
