#pragma once
// Creating, building and dropping the secondary indexes of a file. An index is made empty, then
// filled from the whole file by sorting every (value, id) pair and writing each value's entry
// once; dropping removes its file and its record in the index map.

#include <functional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// What an index is made from.
struct IndexDefinition {
  std::string name;        // the dictionary name
  char type = 'D';         // 'D' a field (or the id), 'C' a correlative, 'I' an I-descriptor
  std::string definition;  // the field number as text, or the dictionary record
  bool multi = false;      // split the field at value and subvalue marks
  bool maintained = true;  // writes keep it in step
  bool no_empty = false;   // empty values are not indexed
  bool right = false;      // right-justified keys
  bool numeric = false;    // keys are numbers compared as such
  bool unique = false;     // marked unique (shown by the listing)
};

/// Results of the index calls.
namespace index_result {
inline constexpr int done = 0;
inline constexpr int failed = -1;  // after a warning; what was made is taken back
}  // namespace index_result

/// Creates the index `definition` of the open file `file` and builds it from the file's records
/// (on every part of a distributed file). The index directory and map are made when the file
/// has none. I-descriptor indexes are refused without an evaluator, correlative indexes always.
[[nodiscard]] int create_index(FDESC& file, const IndexDefinition& definition);
/// Empties the index `name` and fills it again from the file's records; clears the file's
/// out-of-step mark when every index of it has been built.
[[nodiscard]] int build_index(FDESC& file, STR name);
/// Removes the index `name`: its record in the map and its file.
[[nodiscard]] int drop_index(FDESC& file, STR name);

/// The sort that index building uses, plugged in by the host. Without it no index can be built.
class IndexSort {
 public:
  virtual ~IndexSort() = default;
  /// Starts a sort of (value, id) pairs by value, then id. False when it cannot start.
  [[nodiscard]] virtual bool start() = 0;
  virtual void insert(STR value, STR id) = 0;
  /// Ends the input and hands every pair to `each` in order.
  virtual void finish(const std::function<void(STR value, STR id)>& each) = 0;
  /// Ends the sort, whatever its phase.
  virtual void end() = 0;
};
void set_index_sort(IndexSort* sort);

/// The text of a sort item's id part for a pair, and the pair back from it.
std::string index_pair_part(STR value, STR id);
bool split_index_pair(STR part, STR& value, STR& id);

}  // namespace kestrune
