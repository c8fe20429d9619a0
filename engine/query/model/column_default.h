#pragma once
// The default value of a column of an SQL table: what DEFAULT stands for, and what a column
// that an INSERT leaves out takes.

#include <string>

#include "sqlcat/area.h"

namespace kestrune {

struct query_block;
struct table_ref;

/// The next available key of `table`, from its counter; the row engine plugs it in. Absent,
/// a NEXT AVAILABLE default is the empty text.
using NextKeySource = std::string (*)(query_block& block, table_ref& table);
void set_next_key_source(NextKeySource source);

/// What USER stands for, in a query and as a column default: the log-in name of the authorised
/// user, else the name the session logged on with.
std::string sql_user_name();

/// The default of catalog column `column` of `table`, as a user would write it: a literal
/// default as stored; a system default by the column's type: the user's log-in name for the
/// character types, the next available key for DECIMAL, NUMERIC and an INTEGER that is no date
/// or time (empty without `block` and `table`), today's date in output form ("D") for a column whose
/// conversion begins with D, else the time now in output form ("MTS"). Without a default, the
/// SQL null.
std::string sql_current_value(const sica_column& column, query_block* block, table_ref* table);

}  // namespace kestrune
