#pragma once
// What statements, verbs and queries ask of a file's secondary indexes: their names, the
// description of one, whether one exists, its values, and the ids that hold one value. A
// distributed file answers from the same index on every part.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;
struct AKDESC;
struct SELLIST;

/// The requests of `index_info_select`.
namespace index_request {
inline constexpr int names = 0;
inline constexpr int describe = 1;
inline constexpr int exists = 2;
inline constexpr int values = 3;
inline constexpr int ids = 4;
inline constexpr int distinct_ids = 5;  // as `ids`, an id equal to the one before it skipped
}  // namespace index_request

/// Answers `request` about the index `name` of `file`. `result` receives the names (0) or the
/// description (1); `key` is the value whose ids are selected (4, 5) into `list`, as the values
/// are (3). Returns: 0 the number of indexes; 1 for a found index 1 when the file's own index
/// list is not empty (else 0) plus its number of parts, 0 when missing; 2 1 or 0; 3 1, -1 when
/// a select fails; 4 and 5 1. Fatal 40013 when the file is not open.
int index_info_select(FDESC& file, std::string& result, STR key, STR name, SELLIST* list, int request);

/// The ids of `key`'s entry in the index `name` of `file`, as request `distinct_ids` selects
/// them, without a select list: each part's in turn for a distributed file, and @SELECTED set to
/// their count as the select sets it. Empty, with @SELECTED as it was, when the index is missing
/// or one of its files cannot be used. Fatal 40013 when the file is not open.
std::vector<std::string> index_key_ids(FDESC& file, STR name, STR key);

/// The values of the index `name` of `file` in the index's order, as request `values` gives
/// them, but read by a scan of each index file entered at `low` (the first value at or after
/// it; the first of all without one) and ended after the first value for which `last` is true.
/// An index file on another host is read whole. Nothing when the index is missing from a file
/// or cannot be read.
std::optional<std::vector<std::string>> index_values_from(FDESC& file, STR name, std::optional<STR> low,
                                                          const std::function<bool(STR)>& last);

/// The ids of every entry of the index file `index_file` in the index's order, read by one pass
/// over it: each entry's ids as `index_request::distinct_ids` gives them, the entries last to
/// first when `descending`. Nothing, after a warning, when the file cannot be read through.
std::optional<std::vector<std::string>> index_ids_in_order(FDESC& index_file, bool descending);

/// The part entry of a multi-part index that stands for the whole record key.
inline constexpr int index_part_record_key = 30001;

/// The parts of a multi-part index in order, from field 9 of its I-descriptor: the number of the
/// field a part is made from, `index_part_record_key` for the record key, 0 for a part that is
/// no stored field. Empty for an index of one part. The index's values are its parts' values
/// joined by text marks, or empty when any part is empty.
std::vector<int> index_parts(const AKDESC& index);

/// True when two part files' indexes are the same index.
bool index_info_same(const AKDESC& a, const AKDESC& b);

/// The locale column of an index's description.
std::string index_locale_column(const FDESC& index_file);

}  // namespace kestrune
