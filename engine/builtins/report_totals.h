#pragma once
// What TOTAL reads of the report writer, which sets it up before it evaluates dictionary items
// for a detail line or for the totals of a break. The evaluation pass is the running level's.

#include <vector>

namespace kestrune {

/// TOTAL's accumulators: one row for each accumulator number; entry 0 of a row receives the
/// value of the current detail line, entry n the total of break level n. Null when no report
/// is being produced.
extern std::vector<std::vector<double>>* total_accumulators;

/// Set while the report writer evaluates a column one value at a time; @NV then holds the
/// value position.
extern bool Byexpcalc;

/// Sets `Byexpcalc` while a block's dictionary items run and puts back what it found.
class ByexpcalcScope {
 public:
  explicit ByexpcalcScope(bool exploded) : outer_(Byexpcalc) { Byexpcalc = exploded; }
  ~ByexpcalcScope() { Byexpcalc = outer_; }
  ByexpcalcScope(const ByexpcalcScope&) = delete;
  ByexpcalcScope& operator=(const ByexpcalcScope&) = delete;

 private:
  bool outer_;
};

}  // namespace kestrune
