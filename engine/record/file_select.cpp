#include "record/file_select.h"

#include <functional>
#include <utility>

#include "base/at_variables.h"
#include "base/critical.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/records.h"
#include "record/scan.h"

namespace kestrune {

std::int64_t selected_id_count = 0;

namespace {

SelectSort* select_sort = nullptr;

using AddId = std::function<void(STR)>;

/// Scans the file's ids into `add`: the whole file, or one round of an incremental select. 0, or
/// 1 when nothing (more) could be selected.
int select_ids(FDESC& file, int round, ScanState& state, const AddId& add) {
  STR key, record;
  std::int64_t count = 0;
  const bool whole = round == -1;
  int result = 0;
  if (!is_grouped_type(file.type)) {
    // Other organisations are selected whole, in the first round.
    if (round > 1) return 1;
    result = DBscan(file, scan_mode::start, key, record, 0, true, count, &state);
    if (result != scan_result::key && result != scan_result::empty) return 1;
    while (result == scan_result::key) {
      add(key);
      result = DBscan(file, scan_mode::next, key, record, 0, true, count, &state);
    }
    state.end();
    return 0;
  }
  if (whole || round == 1) {
    result = DBscan(file, scan_mode::start, key, record, 0, true, count, &state);
    if (result != scan_result::key && result != scan_result::empty) return 1;
  } else {
    if (!state.running()) return 1;
    result = DBscan(file, scan_mode::resume_incremental, key, record, 0, true, count, &state);
    if (result == scan_result::end) return 1;
  }
  const int next = whole ? scan_mode::next : scan_mode::position_next_group;
  while (result == scan_result::key) {
    add(key);
    result = DBscan(file, next, key, record, 0, true, count, &state);
  }
  if (whole) state.end();
  return 0;
}

}  // namespace

void set_select_sort(SelectSort* sort) { select_sort = sort; }

void DBselect_ids(STR ids, SelectSort& sort) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t mark = ids.find('\xFE', at);
    const STR id = ids.substr(at, mark == STR::npos ? STR::npos : mark - at);
    std::string item;
    item.reserve(id.size() * 2 + 4);
    item.append(id).append("\xFE\xFF\xFF").append(id).push_back('\n');
    sort.add(std::move(item));
    if (mark == STR::npos) return;
    at = mark + 1;
  }
}

namespace {

int select_with_state(FDESC& file, SELLIST* list, SelectSort* sort, ScanState& state) {
  db_op_code = 4;
  if (!file.in_use) {
    warning(msg::file_not_open);
    return -1;
  }
  if (file.handle.check() != 0 || (file.over_handle && file.over_handle->check() != 0)) {
    warning(msg::file_reopen_failed, file.path(), std::string("the file cannot be opened again"));
    return -1;
  }
  const int round = std::exchange(DBselgrplim, -1);
  std::int64_t selected = 0;
  const AddId add = [&](STR id) {
    if (sort)
      DBselect_ids(id, *sort);
    else
      SELappend(*list, id);
    ++selected;
    ++selected_id_count;
  };
  try {
    if (const int result = select_ids(file, round, state, add); result != 0) {
      db_op_code = 0;
      return result;
    }
  } catch (...) {
    state.end();
    if (!sort && list) SELclose(*list);
    db_op_code = 0;
    throw;
  }
  db_op_code = 0;
  if (!sort && list) {
    list->id_count = static_cast<std::int32_t>(selected);
    if (SELactivate(*list) != 0) fatal(msg::sort_list_failed);
  }
  ATvar[at::selected].store_integer(static_cast<std::int32_t>(selected));
  return 0;
}

}  // namespace

int DBselect(FDESC& file, SELLIST* list, SelectSort* sort) {
  ScanState state;
  return select_with_state(file, list, sort, state);
}

int sselect(FDESC& file, SELLIST& list, bool sorted) {
  if (sorted) {
    if (!select_sort) {
      warning(msg::select_sort_missing, file.path());
      SELclose(list);
      return -1;
    }
    if (!select_sort->begin()) {
      SELclose(list);
      return -1;
    }
    try {
      if (DBselect(file, nullptr, select_sort) != 0) {
        select_sort->end();
        SELclose(list);
        return -1;
      }
      select_sort->finish(list);
    } catch (...) {
      select_sort->end();
      throw;
    }
    select_sort->end();
    return 0;
  }
  // An incremental round goes on with the scan the list kept from the round before.
  const bool incremental = DBselgrplim > 0;
  std::unique_ptr<ScanState> state;
  {
    CriticalSection critical;
    if (incremental && DBselgrplim > 1) state = std::move(list.scan_state);
    if (!state) state = std::make_unique<ScanState>();
    critical.leave();
  }
  if (SELmake(list, list_kind::memory) != 0) return -1;
  if (select_with_state(file, &list, nullptr, *state) != 0) {
    SELclose(list);
    return -1;
  }
  if (incremental) list.scan_state = std::move(state);
  return 0;
}

}  // namespace kestrune
