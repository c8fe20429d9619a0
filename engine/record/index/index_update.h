#pragma once
// The upkeep of secondary indexes: every record write and delete of a file with indexes brings
// each index from the old record's values to the new one's. An index is a B-tree file whose
// entry for a value lists the ids of the records that hold it (see docs/file-formats.md).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/suspend.h"  // AK_update

namespace kestrune {

struct FDESC;
struct AKDESC;

/// What an update in progress is about, for TRANS to read the record being indexed from its
/// image rather than from the file.
struct AkUpdateState {
  std::uint64_t device = 0, inode = 0;  // the data file's identity
  const STR* id = nullptr;
  const STR* record = nullptr;  // during an evaluation, the image evaluated
};
extern AkUpdateState ak_update_state;

/// The evaluators of computed indexes, plugged in by the layers that compile dictionary items.
/// Without one, an index of that kind cannot be kept and its file is marked out of step.
class IndexEvaluator {
 public:
  virtual ~IndexEvaluator() = default;
  /// The value list of an I-descriptor index for `record`; nothing when it cannot be worked out.
  virtual std::optional<std::string> itype(const AKDESC& index, STR id, STR record) = 0;
  /// The result of the correlative chain `chain` applied to `source`.
  virtual std::optional<std::string> correlatives(STR id, STR record, STR source, STR chain) = 0;
};
void set_index_evaluator(IndexEvaluator* evaluator);
/// The evaluators in place, or null.
IndexEvaluator* index_evaluator();

/// `ak_update`: brings every maintained index of `file` from `old` to `now` for `id`. A failed
/// value does not stop the others; the first failure is returned (-1 or 2), and the file's
/// indexes are marked out of step when an entry was missed.
int ak_update(FDESC& file, STR id, std::optional<STR> now, std::optional<STR> old);

/// `ak_insert`: adds one occurrence of `id` to the entry of `value`. 0; -1 after a warning; 2
/// when a latch could not be had without waiting.
int ak_insert(AKDESC& index, STR value, STR id);
/// `ak_delete`: removes one occurrence of `id` from the entry of `value`; an absent value or id
/// is no error. Results as `ak_insert`.
int ak_delete(AKDESC& index, STR value, STR id);

/// The value as the index keys it: numeric indexes key the number rounded to 9 decimals.
std::string index_key_of(const FDESC& index_file, STR value);

/// The values of `list` into `heap` as a max-heap by `STRcmp`, split at value and subvalue
/// marks when `multi`. Returns the count. The views point into `list`.
int ak_value_heap_build(std::vector<STR>& heap, STR list, bool multi);
/// The largest remaining value, or nothing when `count` is below 1; `count` drops by one.
std::optional<STR> ak_value_heap_pop(std::vector<STR>& heap, int& count);
void ak_value_heap_sift(std::vector<STR>& heap, int from, int count);

/// The values of one image for `index` (the list before splitting): nothing when the index
/// cannot be evaluated here.
std::optional<std::string> index_values(const FDESC& file, const AKDESC& index, STR id, STR record);

/// Prints the trace line of an index change.
void ak_dump_entry(const FDESC& index_file, STR value, STR id);

/// Plugs the upkeep into the file layer's writes and deletes.
void register_index_maintenance();

}  // namespace kestrune
