#pragma once
// SELECT of a whole file: every record id of an open file into a select list, or into a sort.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;
struct SELLIST;

/// Where a select hands its ids instead of into a list: the sort's insert routine, set by the
/// query layer before a select. The select takes it over and clears it.
using SortInsert = void (*)(std::string&& item);
extern SortInsert DBsrtins;

/// The sort engine as a sorted select uses it, and the count of selected ids that the query
/// layer reads; the host plugs the sort engine in. Without it a sorted select fails (after a
/// warning) and nothing counts the ids.
class SelectSort {
 public:
  virtual ~SelectSort() = default;
  /// Starts a sort of one left-justified, ascending key, dropping repeats, that delivers into
  /// `list`. False when it cannot start.
  [[nodiscard]] virtual bool start(SELLIST& list) = 0;
  virtual void insert(std::string&& item) = 0;
  /// Ends the input: the sorted ids are then in the list, activated.
  virtual void finish() = 0;
  /// Ends the sort, whatever its phase.
  virtual void end() = 0;
  /// One more id selected.
  virtual void count_selected() = 0;
};
void set_select_sort(SelectSort* sort);

/// Selects every id of `file` into `list` (null with a sort hook set), as `DBselgrplim` says: -1
/// the whole file, 1 the first round of an incremental select, 2 on the later rounds (which use
/// the list's scan state). Returns 0; 1 when nothing could be selected (an unreadable directory, a
/// later round of a file that has no more); -1 after a warning.
[[nodiscard]] int DBselect(FDESC& file, SELLIST* list);

/// Hands every id of `bytes` (ids ended by field marks, and the bytes after the last mark) to the
/// sort hook, each as the sort item: the id, 0xFE, 0xFF, 0xFF, the id again, a newline.
void DBselect_ids(STR bytes);

/// SELECT: every id of `file` into `list`, sorted (ascending, left-justified, no repeats) when
/// `sorted`. Returns 0, or -1 with the list closed.
[[nodiscard]] int sselect(FDESC& file, SELLIST& list, bool sorted);

/// The keys of the local B-tree file `file` in its order, as a select hands them out: from the
/// first key at or after `from` (the B-tree is entered there), else from its first key; the
/// keys end after the first one for which `last` is true (the end of the file without it).
/// Nothing when a key scan cannot start.
std::optional<std::vector<std::string>> btree_keys_from(FDESC& file, std::optional<STR> from,
                                                        const std::function<bool(STR)>& last);

}  // namespace kestrune
