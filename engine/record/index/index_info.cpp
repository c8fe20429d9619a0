// Listing the secondary indexes of a file and selecting by them.

#include "record/index/index_info.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/records.h"
#include "fileorg/btree/tree.h"
#include "nls/session/session.h"
#include "record/index/index_update.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

AKDESC* find_in(FDESC& file, STR name) {
  for (const std::unique_ptr<AKDESC>& index : file.indexes)
    if (index->name == name) return index.get();
  return nullptr;
}

/// The index of `part` that is the same as `model`.
AKDESC* matching(FDESC& part, const AKDESC& model) {
  AKDESC* index = find_in(part, model.name);
  return index && index_info_same(model, *index) ? index : nullptr;
}

std::string flag_text(bool on) { return on ? "1" : ""; }

std::string os_text(const std::string& path) {
  std::string out;
  if (NLSon && NLSos_ipmap && map_record(path, NLSos_ipmap, out)) return out;
  return path;
}

/// The columns of one file's index, values 2 to 8 of the description.
struct Columns {
  std::string no_update, no_empty, enabled, path, out_of_step, justify, unique, locale;
};

Columns columns_of(const FDESC& file, const AKDESC& index) {
  const std::uint32_t order = index.file->hdr_flags;
  return {flag_text(index.update == 'N'),
          flag_text(index.empty == 'N'),
          flag_text(!(file.hdr_flags & index_flag::disabled)),
          os_text(index.file->path()),
          flag_text(file.hdr_flags & index_flag::out_of_step),
          (order & index_order::right) ? "R" : "L",
          (order & index_order::unique) ? "U" : "N",
          index_locale_column(*index.file)};
}

void append_value(std::string& out, STR text, bool& first) {
  if (!first) out.push_back(mark::value);
  first = false;
  out.append(text);
}

std::string describe(FDESC& file, const AKDESC& index, const std::vector<std::pair<int, Columns>>& parts) {
  std::string d;
  bool first = true;
  append_value(d, (index.file->hdr_flags & index_order::compound) ? STR("SQL") : STR(&index.type, 1), first);
  const bool distributed = file.type == DBTYPE::DISTRIBUTED;
  const auto any = [&](std::string Columns::*c) {
    for (const auto& p : parts)
      if (!(p.second.*c).empty()) return true;
    return false;
  };
  const auto every = [&](std::string Columns::*c) {
    for (const auto& p : parts)
      if ((p.second.*c).empty()) return false;
    return true;
  };
  append_value(d, flag_text(any(&Columns::no_update)), first);
  append_value(d, flag_text(any(&Columns::no_empty)), first);
  append_value(d, flag_text(every(&Columns::enabled)), first);
  append_value(d, distributed ? std::string() : parts.front().second.path, first);
  append_value(d, flag_text(any(&Columns::out_of_step)), first);
  append_value(d, parts.front().second.justify, first);
  append_value(d, parts.front().second.unique, first);
  const auto joined = [&](const std::function<std::string(const std::pair<int, Columns>&)>& of) {
    std::string v;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) v.push_back(mark::subvalue);
      v += of(parts[i]);
    }
    return v;
  };
  if (distributed) {
    append_value(d, joined([](const auto& p) { return std::to_string(p.first); }), first);
    append_value(d, joined([](const auto& p) { return p.second.no_update; }), first);
    append_value(d, joined([](const auto& p) { return p.second.no_empty; }), first);
    append_value(d, joined([](const auto& p) { return p.second.enabled; }), first);
    append_value(d, joined([](const auto& p) { return p.second.path; }), first);
    append_value(d, joined([](const auto& p) { return p.second.out_of_step; }), first);
    append_value(d, joined([](const auto& p) { return p.second.justify; }), first);
    append_value(d, joined([](const auto& p) { return p.second.unique; }), first);
    append_value(d, joined([](const auto& p) { return p.second.locale; }), first);
  } else {
    for (int v = 9; v <= 16; ++v) append_value(d, "", first);
    append_value(d, parts.front().second.locale, first);
  }
  if (index.type == 'I' || index.type == 'C') {
    const std::size_t mark = index.definition.find(mark::field);
    if (mark != std::string::npos) d.append(index.definition, mark);
  } else {
    d.push_back(mark::field);
    d += index.definition;
    d.append(3, mark::field);
    d.push_back(mark::field);
    d.push_back(index.multi);
  }
  return d;
}

/// Whether the index file can still be read; a warning when not. An index of another host's
/// file is read through that host.
bool index_file_usable(FDESC& file) {
  if (file.remote || file.handle.check() == 0) return true;
  warning(msg::file_reopen_failed, file.path(), std::string("the index file is no longer usable"));
  return false;
}

/// Calls `take` with each id of an entry's record `ids`, an id equal to the one before it left
/// out when `distinct`.
template <class Take>
void each_entry_id(STR ids, bool distinct, std::string& previous, bool& have_previous, Take take) {
  std::size_t from = 0;
  while (from <= ids.size()) {
    const std::size_t mark = std::min(ids.find(mark::field, from), ids.size());
    const STR id = ids.substr(from, mark - from);
    from = mark + 1;
    if (distinct && have_previous && id == previous) continue;
    previous.assign(id);
    have_previous = true;
    take(id);
  }
}

/// The values of one index file, in its order.
std::optional<std::vector<std::string>> values_of(FDESC& index_file) {
  SELLIST part_list;
  if (sselect(index_file, part_list, false) != 0) return std::nullopt;
  std::vector<std::string> values;
  std::string id;
  while (readnext(part_list, id) == 0) values.push_back(id);
  SELclose(part_list);
  return values;
}

/// The sorted union of two lists in the order of `order_file`: a value in both is kept once.
std::vector<std::string> merge_union(const FDESC& order_file, const std::vector<std::string>& a,
                                     const std::vector<std::string>& b) {
  std::vector<std::string> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const int c = i == a.size() ? 1 : j == b.size() ? -1 : t25_compare(order_file, a[i], b[j]);
    if (c <= 0) out.push_back(a[i++]);
    if (c >= 0) {
      if (c > 0) out.push_back(b[j]);
      ++j;
    }
  }
  return out;
}

/// Every part's own copy of `index`, the first part's, for a distributed file (a part without it
/// ends the list); else the file's own.
std::vector<std::pair<FDESC*, AKDESC*>> copies_of(FDESC& file, AKDESC& index) {
  std::vector<std::pair<FDESC*, AKDESC*>> copies;
  if (file.type == DBTYPE::DISTRIBUTED) {
    for (DistributedPart& part : file.parts) {
      AKDESC* same = matching(*part.file, index);
      if (!same) break;
      copies.emplace_back(part.file.get(), same);
    }
  } else {
    copies.emplace_back(&file, &index);
  }
  return copies;
}

/// Calls `take` with each id of `key`'s entry in every copy of an index, in the copies' order, an
/// id equal to the one before it left out when `distinct`: the count taken, or -1 when an index
/// file cannot be used.
template <class Take>
std::int64_t each_key_id(const std::vector<std::pair<FDESC*, AKDESC*>>& copies, STR key, bool distinct,
                         Take take) {
  std::int64_t n = 0;
  std::string previous;
  bool have_previous = false;
  for (const auto& [part, copy] : copies) {
    FDESC& file = *copy->file;
    if (!index_file_usable(file)) return -1;
    int status = 0;
    const std::string ids = DBread(file, index_key_of(file, key), status);
    if (status != read_status::found) continue;
    each_entry_id(ids, distinct, previous, have_previous, [&](STR id) {
      take(id);
      ++n;
    });
  }
  return n;
}

/// The first file of `file` that holds its indexes: a distributed file's first part.
FDESC* index_holder(FDESC& file) {
  if (file.type != DBTYPE::DISTRIBUTED) return &file;
  return file.parts.empty() ? nullptr : file.parts.front().file.get();
}

void finish_list(SELLIST& list, std::int64_t appended) {
  (void)SELactivate(list);
  list.id_count = static_cast<std::int32_t>(appended);
  num_store(static_cast<double>(appended), ATvar[static_cast<std::size_t>(at::selected)]);
}

}  // namespace

std::vector<int> index_parts(const AKDESC& index) {
  if (index.type != 'I') return {};
  const STR list = dyn_xtract(index.definition, 9, 0, 0).value_or(STR{});
  std::vector<int> parts;
  std::size_t start = 0;
  while (!list.empty() && start <= list.size()) {
    const std::size_t end = std::min(list.find(mark::value, start), list.size());
    const STR entry = list.substr(start, end - start);
    int number = 0;
    const auto [stop, error] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
    parts.push_back(error == std::errc{} && stop == entry.data() + entry.size() && number >= 0 ? number : 0);
    start = end + 1;
  }
  return parts.size() >= 2 ? parts : std::vector<int>{};
}

bool index_info_same(const AKDESC& a, const AKDESC& b) {
  if (a.multi != b.multi) return false;
  const std::uint32_t bits = index_order::right | index_order::unique;
  if ((a.file->hdr_flags & bits) != (b.file->hdr_flags & bits)) return false;
  if (a.type == 'I' && b.type == 'I')
    return dyn_extract(a.definition, 2, 0, 0) == dyn_extract(b.definition, 2, 0, 0);
  const int field = a.type == 'C' ? 2 : 1;
  if (dyn_extract(a.definition, field, 0, 0) != dyn_extract(b.definition, b.type == 'C' ? 2 : 1, 0, 0))
    return false;
  if (a.type == 'C' || b.type == 'C')
    return dyn_extract(a.definition, 8, 0, 0) == dyn_extract(b.definition, 8, 0, 0);
  return true;
}

std::string index_locale_column(const FDESC& index_file) {
  const std::string& name = index_file.locale_name;
  if (index_file.locale_on == 0) {
    if (name.empty()) return "No Locale";
    if (name == "NONE") return "NONE";
    return name + " ;* Not Loaded";
  }
  if (index_file.locale_on == 1) return name.empty() ? "No Locale" : name;
  return "No Locale";
}

std::optional<std::vector<std::string>> index_ids_in_order(FDESC& index_file, bool descending) {
  if (!index_file_usable(index_file)) return std::nullopt;
  std::vector<std::string> ids;
  // Where each entry's ids begin, for the entries' order to be turned round.
  std::vector<std::size_t> entries;
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  int result = DBscan(index_file, scan_mode::start, key, record, 0, false, count, &state);
  for (; result == scan_result::key;
       result = DBscan(index_file, scan_mode::next, key, record, 0, false, count, &state)) {
    entries.push_back(ids.size());
    std::string previous;
    bool have_previous = false;
    each_entry_id(record, true, previous, have_previous, [&](STR id) { ids.emplace_back(id); });
  }
  state.end();
  if (result != scan_result::end && result != scan_result::empty) return std::nullopt;
  if (!descending) return ids;
  std::vector<std::string> turned;
  turned.reserve(ids.size());
  for (std::size_t e = entries.size(); e-- > 0;) {
    const std::size_t end = e + 1 < entries.size() ? entries[e + 1] : ids.size();
    for (std::size_t i = entries[e]; i < end; ++i) turned.push_back(std::move(ids[i]));
  }
  return turned;
}

int index_info_select(FDESC& file, std::string& result, STR key, STR name, SELLIST* list, int request) {
  if (!file.in_use) fatal(msg::index_file_not_open);
  if ((request == index_request::ids || request == index_request::distinct_ids) &&
      (!list || SELmake(*list, list_kind::memory) != 0))
    return 0;
  const bool distributed = file.type == DBTYPE::DISTRIBUTED;
  FDESC* first = index_holder(file);
  if (!first) return 0;
  if (request == index_request::names) {
    result.clear();
    for (const std::unique_ptr<AKDESC>& index : first->indexes) {
      if (!result.empty() || index != first->indexes.front()) result.push_back(mark::field);
      result += index->name;
    }
    return static_cast<int>(first->indexes.size());
  }
  AKDESC* index = find_in(*first, name);
  if (!index) return 0;
  if (request == index_request::exists) return 1;

  const std::vector<std::pair<FDESC*, AKDESC*>> copies = copies_of(file, *index);
  const bool whole = !distributed || copies.size() == file.parts.size();

  switch (request) {
    case index_request::describe: {
      result.clear();
      const int answer = (file.indexes.empty() ? 0 : 1) + static_cast<int>(file.parts.size());
      if (!whole) return answer;
      std::vector<std::pair<int, Columns>> columns;
      for (std::size_t i = 0; i < copies.size(); ++i)
        columns.emplace_back(distributed ? file.parts[i].number : 0,
                             columns_of(*copies[i].first, *copies[i].second));
      result = describe(file, *index, columns);
      return answer;
    }
    case index_request::values: {
      if (!list) return -1;
      std::vector<std::string> values;
      for (const auto& [part, copy] : copies) {
        const std::optional<std::vector<std::string>> more = values_of(*copy->file);
        if (!more) return -1;
        values = values.empty() ? *more : merge_union(*index->file, values, *more);
      }
      if (SELmake(*list, list_kind::memory) != 0) return -1;
      for (const std::string& v : values) (void)SELappend(*list, v);
      finish_list(*list, static_cast<std::int64_t>(values.size()));
      return 1;
    }
    default: {
      const std::int64_t appended = each_key_id(copies, key, request == index_request::distinct_ids,
                                                [&](STR id) { (void)SELappend(*list, id); });
      if (appended < 0) {
        // An index that cannot be read gives no list rather than part of one.
        SELclose(*list);
        return 0;
      }
      finish_list(*list, appended);
      return 1;
    }
  }
}

std::vector<std::string> index_key_ids(FDESC& file, STR name, STR key) {
  if (!file.in_use) fatal(msg::index_file_not_open);
  FDESC* first = index_holder(file);
  AKDESC* index = first ? find_in(*first, name) : nullptr;
  if (!index) return {};
  std::vector<std::string> ids;
  const std::int64_t n =
      each_key_id(copies_of(file, *index), key, true, [&](STR id) { ids.emplace_back(id); });
  if (n < 0) return {};
  num_store(static_cast<double>(n), ATvar[static_cast<std::size_t>(at::selected)]);
  return ids;
}

std::optional<std::vector<std::string>> index_values_from(FDESC& file, STR name, std::optional<STR> low,
                                                          const std::function<bool(STR)>& last) {
  if (!file.in_use) fatal(msg::index_file_not_open);
  FDESC* first = file.type == DBTYPE::DISTRIBUTED
                     ? (file.parts.empty() ? nullptr : file.parts.front().file.get())
                     : &file;
  AKDESC* index = first ? find_in(*first, name) : nullptr;
  if (!index) return std::nullopt;
  const std::vector<std::pair<FDESC*, AKDESC*>> copies = copies_of(file, *index);
  if (file.type == DBTYPE::DISTRIBUTED && copies.size() != file.parts.size()) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& [part, copy] : copies) {
    FDESC& index_file = *copy->file;
    if (!index_file_usable(index_file)) return std::nullopt;
    const std::optional<std::vector<std::string>> more =
        index_file.remote ? values_of(index_file) : btree_keys_from(index_file, low, last);
    if (!more) return std::nullopt;
    values = values.empty() ? *more : merge_union(*index->file, values, *more);
  }
  return values;
}

}  // namespace kestrune
