#pragma once
// SELECT of a whole file into a select list, at once or round by round (an incremental select,
// refilled as it is read).

#include <cstdint>

#include "base/str.h"
#include "record/select.h"

namespace kestrune {

struct FDESC;

/// The sort that a sorted select passes its ids through: ascending, left-justified, repeats
/// dropped. The sort engine lies above this layer and plugs it in; without one a sorted select
/// fails.
class SelectSort {
 public:
  virtual ~SelectSort() = default;
  /// Starts a sort. False when it cannot start.
  [[nodiscard]] virtual bool begin() = 0;
  /// Adds one sort item (as `DBselect_ids` builds it).
  virtual void add(std::string&& item) = 0;
  /// Ends the input and delivers the ids, in order, into `list`, made and activated.
  virtual void finish(SELLIST& list) = 0;
  /// Ends the sort, whatever its phase.
  virtual void end() = 0;
};
void set_select_sort(SelectSort* sort);

/// The ids selected by the last select, as the query layer reads them.
extern std::int64_t selected_id_count;

/// Selects every id of `file` into `list`, made anew and activated; with `sorted` through the
/// sort. `DBselgrplim` above 0 selects one round of an incremental select. Returns 0, or -1 with
/// the list closed.
[[nodiscard]] int sselect(FDESC& file, SELLIST& list, bool sorted);

/// The select proper, into `list` or, with `sort`, into the sort. 0 on success; 1 when nothing
/// more could be selected; -1 after a warning.
[[nodiscard]] int DBselect(FDESC& file, SELLIST* list, SelectSort* sort = nullptr);

/// The sort items of every id of `ids`, separated by field marks (the bytes after the last mark
/// count as one more id): the id, a field mark, two bytes 0xFF, the id again and a newline.
void DBselect_ids(STR ids, SelectSort& sort);

}  // namespace kestrune
