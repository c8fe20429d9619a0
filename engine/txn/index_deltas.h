#pragma once
// The index values that a transaction's changes of an SQL table take and free, kept per index
// and level until the level ends, so that the table's checks see them before the commit
// writes the indexes.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "txn/status.h"

namespace kestrune {

struct FDESC;
struct TXREC;

/// One indexed key column of an SQL table.
struct SqlKeyColumn {
  std::string index_name;  // empty: the index is named by the column
  int column = 0;          // the field the values come from
  int sql_type = 0;        // the column's type code; other than 2 and 6 compare as typed keys
};

/// What the SQL catalog area knows of a file's table. Absent: no file is an SQL table, and no
/// deltas are kept.
class SqlTableKeys {
 public:
  virtual ~SqlTableKeys() = default;
  /// The table's indexed key columns; nothing when the file is no SQL table or its deltas are
  /// switched off.
  virtual std::optional<std::vector<SqlKeyColumn>> key_columns(const FDESC& file) = 0;
  /// The name of a column given by number.
  virtual std::string column_name(const FDESC& file, int column) = 0;
};
void set_sql_table_keys(SqlTableKeys* keys);

/// Records the index deltas of a write (`data` the new record) or a delete (no data) of `key`,
/// before the change enters the cache: `done`, or the refusal of the cache's look-up.
TxStatus tx_record_update(TXREC& tx, FDESC& file, STR key, std::optional<STR> data);
/// What the transaction knows of a value of an index.
enum class [[nodiscard]] CachedValue{
    free = 0,     // a level freed it, or the record asked about put it in
    taken = 1,    // another record of the transaction put it in
    unknown = 2,  // no level has it: the index decides
};
/// Whether the transaction holds `value` in `index` for a record other than `id`.
CachedValue tx_cache_lookup(const FDESC& index, STR id, STR value);
/// At a child's commit, its deltas become its parent's.
void tx_index_deltas_merge(TXREC& tx);

}  // namespace kestrune
