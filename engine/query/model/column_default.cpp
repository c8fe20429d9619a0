#include "query/model/column_default.h"

#include "base/text/strings.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "query/model/sql_types.h"
#include "sqlcat/state.h"

namespace kestrune {

namespace {

NextKeySource next_key = nullptr;

std::string shown(int internal, STR code) {
  std::string out;
  if (oconv(std::to_string(internal), code, out) != ConvStatus::ok) return std::to_string(internal);
  return out;
}

std::string system_default(const sica_column& column, query_block* block, table_ref* table) {
  const auto type = static_cast<sql_type_code>(column.sql_type);
  if (type == sql_type_code::character || type == sql_type_code::varchar ||
      type == sql_type_code::national_char || type == sql_type_code::nvarchar) {
    return sql_user_name();
  }
  const bool dated = column.conversion.starts_with("D") || column.conversion.starts_with("MT");
  if (type == sql_type_code::decimal || type == sql_type_code::numeric ||
      (type == sql_type_code::integer && !dated))
    return block && table && next_key ? next_key(*block, *table) : std::string();
  int day = 0, seconds = 0;
  todaytime(day, seconds);
  return column.conversion.starts_with("D") ? shown(day, "D") : shown(seconds, "MTS");
}

}  // namespace

std::string sql_user_name() {
  std::string login = current_sql_user().login;
  return login.empty() ? std::string(str_load(ATvar[at::logname]).view()) : login;
}

void set_next_key_source(NextKeySource source) { next_key = source; }

std::string sql_current_value(const sica_column& column, query_block* block, table_ref* table) {
  switch ((column.flags & sica_column_flag::default_mask) >> 6) {
    case 3: return column.default_literal;
    case 2: return system_default(column, block, table);
    default: return std::string(sql_null_text());
  }
}

}  // namespace kestrune
