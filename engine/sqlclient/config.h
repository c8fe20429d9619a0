#pragma once
// Data sources: what a connection's source is and how the client treats it, from the file
// zeodbc.config (or ze.odbc.config), in the current directory or the engine home, and from the
// client's built-in profiles. The file is read afresh at each connect.
//
// The file holds "[ODBC DATA SOURCES]", then for each source "<name>" and its definitions
// ("KEY = value"; the first is DBMSTYPE, the second NETWORK for the engine kinds), and profile
// sections "[NAME]" that change a built-in profile or define one of their own. Without a file,
// or with a file that has no source "localze", the source "localze" is this process's engine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct SQLCONN;

/// Profile kinds.
namespace profile_kind {
inline constexpr int generic = 0, kestrune = 7, odbc = 8, morvesk = 9;
}

/// Bits of `DSNPROFILE::describe`: the attributes the source reports.
namespace describe_bit {
inline constexpr std::uint32_t precision = 1U << 21, nullable = 1U << 22, scale = 1U << 23,
                               display_size = 1U << 24, is_unsigned = 1U << 25, money = 1U << 26,
                               update = 1U << 27, autoinc = 1U << 28, case_sensitive = 1U << 29,
                               search = 1U << 30, type_name = 1U << 31;
}

struct SqlTypeEntry {
  int sql_type = 0, source_type = 0, client_type = 0, length = 0;
};

struct DSNPROFILE {
  int kind = profile_kind::generic;
  bool marker_name = false, describe_before_exec = false, use_tgitx = false, tx_behavior = false;
  std::uint32_t describe = 0;
  int ssp_port = 0, max_fetch_buff = 0, max_fetch_cols = 0;
  int max_char = 0, max_varchar = 0, max_long_varchar = 0;
  int smint_prec = 0, int_prec = 0, float_prec = 0, real_prec = 0, dbl_prec = 0, bigint_prec = 0;
  int date_prec = 0, saved_date_prec = 0, date_fetch = 0;
  std::optional<std::string> tx_start, tx_roll, tx_commit;
  std::string date_form, saved_date_form, account, user_name;
  int eod_code = 0;
  std::vector<SqlTypeEntry> sql_types;
};

/// Network kinds.
namespace network_kind {
inline constexpr int tcp = 1001, lan = 1004;
}

struct DSNNETINFO {
  int network = 0;
  std::string host, service;
  std::string error_state, error_id;  // posted when the server reports an error
};

/// Reads the source `name` onto the connection: its kind, profile, network record, error map and
/// national-language names. 0, or -1 with its diagnostics on the connection.
int sql_read_config(SQLCONN& connection, STR name);

}  // namespace kestrune
