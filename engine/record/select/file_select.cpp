#include "record/select/file_select.h"

#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/open/records.h"
#include "file/remote/layer_files.h"
#include "fileorg/btree/scan.h"
#include "fileorg/directory/records.h"
#include "fileorg/directory/scan.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/files/directory.h"
#include "record/scan.h"
#include "record/select/select.h"
#include "record/transaction_view.h"

namespace kestrune {

SortInsert DBsrtins = nullptr;

namespace {

constexpr int selects_counter = 13;

SelectSort* select_sort = nullptr;
// The hook of the select running now, which took it over from `DBsrtins`.
SortInsert running_hook = nullptr;

/// One select: where its ids go and how many it added.
struct Selection {
  SELLIST* list = nullptr;
  SortInsert sort = nullptr;
  std::int32_t count = 0;
  // For the walks that do not go through the cursor: the active transaction's changes.
  TransactionView view;

  /// An id the organisation's walk found, unless the transaction deleted its record.
  void add_found(STR id) {
    if (view.pass(id, nullptr)) add(id);
  }
  /// The ids the transaction wrote that the walk did not find, after the walk.
  void add_written() {
    while (const std::optional<std::string> id = view.next_added(nullptr)) add(*id);
  }

  void add(STR id) {
    if (sort)
      DBselect_ids(id);
    else
      (void)SELappend(*list, id);
    ++count;
    if (select_sort) select_sort->count_selected();
  }
};

/// An id as the file keeps it, mapped into internal text through `map`, with warning 47007 when
/// some of it does not map.
std::string mapped_id(STR id, const nls_map* map) {
  if (!NLSon || !map) return std::string(id);
  int status = map_ok;
  std::string out = NLSSTRmap(id, map, &status, map_mode::keep_marks);
  if (status != map_ok) warning(msg::select_id_unmappable, id);
  return out;
}

int select_directory(FDESC& file, Selection& selection, int round) {
  if (round == 2 || !os::check_access(file.path(), 4).ok()) return 1;
  CriticalSection critical;
  if (group_request(file, directory_records_group, {}, latch_request::read, false) != lock_status::granted)
    fatal(msg::header_latch_failed, file.path());
  count_file_activity(file, selects_counter);
  DirectoryScan walk;
  int result = 0;
  if (!walk.start(file.path(), file.type)) {
    result = 1;
  } else {
    while (const std::optional<std::string> id = walk.next())
      selection.add_found(mapped_id(*id, NLSos_ipmap));
  }
  (void)DBrsemv(file, directory_records_group, {}, latch_request::read);
  critical.leave();
  return result;
}

/// The ids of a scan, keys only: `mode` asks for the first, `next_mode` for the rest. Returns the
/// scan's last result.
int take_scanned(FDESC& file, Selection& selection, ScanState& state, int mode, int next_mode) {
  STR key, record;
  std::int64_t count = 0;
  int result = DBscan(file, mode, key, record, 0, true, count, &state);
  while (result == scan_result::key) {
    selection.add(mapped_id(key, file.rec_map));
    result = DBscan(file, next_mode, key, record, 0, true, count, &state);
  }
  return result;
}

int select_btree(FDESC& file, Selection& selection, int round) {
  if (round == 2) return 1;
  count_file_activity(file, selects_counter);
  BtreeScan scan(file);
  std::string key, record;
  int result = scan.start(0, {}, key, record, true);
  if (result != t25_scan_result::key && result != t25_scan_result::empty) return 1;
  while (result == t25_scan_result::key) {
    selection.add_found(mapped_id(key, file.rec_map));
    result = scan.next(key, record, true);
  }
  return 0;
}

int select_grouped(FDESC& file, Selection& selection, SELLIST* list, int round) {
  const bool incremental = round != -1;
  if (!incremental) {
    ScanState state;
    const int result = take_scanned(file, selection, state, scan_mode::start, scan_mode::next);
    return result == scan_result::end || result == scan_result::empty ? 0 : 1;
  }
  // An incremental select keeps its scan in the list between rounds, one group a round.
  if (!list) return 1;
  if (round == 1) list->scan_state = std::make_unique<ScanState>();
  if (!list->scan_state || (round != 1 && !list->scan_state->running())) return 1;
  const int first = round == 1 ? scan_mode::start : scan_mode::resume_incremental;
  const int result = take_scanned(file, selection, *list->scan_state, first, scan_mode::position_next_group);
  if (result == scan_result::end && round != 1 && selection.count == 0) return 1;
  return result == scan_result::key || result == scan_result::positioned || result == scan_result::end ||
                 result == scan_result::empty
             ? 0
             : 1;
}

void sort_item(std::string&& item) { select_sort->insert(std::move(item)); }

}  // namespace

void set_select_sort(SelectSort* sort) { select_sort = sort; }

void DBselect_ids(STR bytes) {
  for (;;) {
    const std::size_t end = bytes.find(mark::field);
    const STR id = bytes.substr(0, end);
    std::string item(id);
    item += "\xFE\xFF\xFF";
    item.append(id);
    item += '\n';
    if (const SortInsert hook = running_hook ? running_hook : DBsrtins) hook(std::move(item));
    if (end == STR::npos) return;
    bytes.remove_prefix(end + 1);
  }
}

/// The list of a file of another host, made by its server: its ids go into `list`.
int remote_select(FDESC& file, SELLIST& list, bool sorted) {
  int count = 0, result = 0;
  // The round of an incremental select goes to the host, which gives the whole list in the
  // first round and nothing in the later ones.
  const int round = DBselgrplim;
  DBselgrplim = -1;
  if (SELmake(list, list_kind::memory) != 0) return -1;
  // The ids go into the list piece by piece; the list spills past its memory limit as it grows.
  std::string cut;  // an id whose end is in the next piece
  int appended = 0;
  bool failed = false;
  const auto append = [&] {
    failed = failed || SELappend(list, cut) != 0;
    cut.clear();
    ++appended;
  };
  const auto take = [&](STR bytes) {
    for (std::size_t end; (end = bytes.find('\xFE')) != STR::npos; bytes.remove_prefix(end + 1)) {
      cut.append(bytes.substr(0, end));
      append();
    }
    cut.append(bytes);
  };
  const bool received = netDBselect_ids(file, sorted, round, take, count, result);
  if (received && !cut.empty()) append();
  if (!received || failed) {
    SELclose(list);
    return -1;
  }
  list.id_count = appended;
  if (SELactivate(list) != 0) fatal(msg::sort_list_failed);
  num_store(count ? count : appended, ATvar[at::selected]);
  return result;
}

int DBselect(FDESC& file, SELLIST* list) {
  if (file.remote && list) return remote_select(file, *list, false);
  db_op_code = op_code::select;
  Selection selection;
  selection.sort = DBsrtins;
  selection.list = list;
  // The hook is this select's alone: a select run meanwhile does not feed this sort.
  DBsrtins = nullptr;
  const SortInsert outer_hook = running_hook;
  running_hook = selection.sort;
  const auto done = [&](int result) {
    running_hook = outer_hook;
    db_op_code = op_code::none;
    return result;
  };
  if (!file.in_use) {
    warning(msg::file_not_open);
    return done(-1);
  }
  if (!selection.sort && !list) return done(-1);
  if (file.type == DBTYPE::VIEW) {
    warning(msg::organisation_missing, file.path(), file.type);
    return done(-1);
  }
  const int round = DBselgrplim;
  DBselgrplim = -1;
  // A distributed file is selected part by part, in the order of its part table; an incremental
  // round walks its first part.
  std::vector<FDESC*> files;
  if (file.type == DBTYPE::DISTRIBUTED) {
    for (DistributedPart& part : file.parts)
      if (part.file) files.push_back(part.file.get());
    if (round != -1 && files.size() > 1) files.erase(files.begin() + 1, files.end());
  } else {
    files.push_back(&file);
  }
  int result = 0;
  try {
    for (FDESC* one : files) {
      if (!one->in_use) {
        warning(msg::file_not_open);
        result = -1;
      } else if (!is_directory_type(one->type) && !file_handles_usable(*one)) {
        result = -1;
      } else if (is_directory_type(one->type) || one->type == DBTYPE::BTREE) {
        selection.view.begin(*one);
        result = is_directory_type(one->type) ? select_directory(*one, selection, round)
                                              : select_btree(*one, selection, round);
        if (result == 0) selection.add_written();
      } else {
        result = select_grouped(*one, selection, list, round);
      }
      if (result != 0) break;
    }
  } catch (...) {
    // A fatal error inside the walk: the scan has let go of its latches; the list goes too.
    if (!selection.sort) SELclose(*list);
    done(0);
    throw;
  }
  if (result != 0) return done(result);
  if (!selection.sort) {
    list->id_count = selection.count;
    if (SELactivate(*list) != 0) fatal(msg::sort_list_failed);
    num_store(selection.count, ATvar[at::selected]);
  }
  return done(0);
}

int sselect(FDESC& file, SELLIST& list, bool sorted) {
  if (file.remote) return remote_select(file, list, sorted);
  if (sorted) {
    if (!select_sort) {
      warning(msg::select_sort_missing, file.path());
      SELclose(list);
      return -1;
    }
    if (!select_sort->start(list)) {
      SELclose(list);
      return -1;
    }
    const SortInsert saved = DBsrtins;
    DBsrtins = sort_item;
    const int selected = DBselect(file, nullptr);
    DBsrtins = saved;
    if (selected != 0) {
      select_sort->end();
      SELclose(list);
      return -1;
    }
    select_sort->finish();
    select_sort->end();
    return 0;
  }
  // An incremental round makes the list anew for its ids; the scan goes on where it stood.
  std::unique_ptr<ScanState> kept = DBselgrplim > 0 ? std::move(list.scan_state) : nullptr;
  if (SELmake(list, list_kind::memory) != 0) return -1;
  list.scan_state = std::move(kept);
  if (DBselect(file, &list) != 0) {
    SELclose(list);
    return -1;
  }
  return 0;
}

std::optional<std::vector<std::string>> btree_keys_from(FDESC& file, std::optional<STR> from,
                                                        const std::function<bool(STR)>& last) {
  count_file_activity(file, selects_counter);
  BtreeScan scan(file);
  std::string key, record;
  int result = scan.start(from ? key_scan::from_key : 0, from.value_or(STR{}), key, record, true);
  if (result != t25_scan_result::key && result != t25_scan_result::empty && result != t25_scan_result::end)
    return std::nullopt;
  std::vector<std::string> keys;
  while (result == t25_scan_result::key) {
    keys.push_back(mapped_id(key, file.rec_map));
    if (last && last(keys.back())) break;
    result = scan.next(key, record, true);
  }
  return keys;
}

}  // namespace kestrune
