#pragma once
// The @-variables and the account flavours. The values live here, on the lowest floor, because
// everything reads them; the command processor gives them their values.

#include <array>
#include <cstdint>
#include <optional>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

/// The number of @-variable slots; the last ones have no name.
inline constexpr int at_variable_count = 80;

/// One entry of the @-variable name table. The flags are carried for the program compiler and
/// host programs, which read the table; nothing in the engine interprets them.
struct AtVariableDef {
  STR name;
  STR alias;  // empty when there is none
  std::uint32_t flags = 0;
};

/// The name table, in slot order.
extern const std::array<AtVariableDef, at_variable_count> ATdef;
/// The values, one for each entry of `ATdef`.
extern std::array<VAR, at_variable_count> ATvar;

/// The slot whose name or alias is `word`, or nothing.
std::optional<int> find_at_variable(STR word);

/// The slots that the engine itself reads or sets.
namespace at {
inline constexpr int who = 0;
inline constexpr int logname = 1;
inline constexpr int userno = 2;
inline constexpr int command = 3;
inline constexpr int sentence = 4;
inline constexpr int parasentence = 5;
inline constexpr int system_return_code = 6;
inline constexpr int sys_bell = 7;
inline constexpr int level = 8;
inline constexpr int filename = 14;
inline constexpr int record = 15;
inline constexpr int id = 16;
inline constexpr int user_return_code = 17;
inline constexpr int term_type = 18;
inline constexpr int option = 30;
inline constexpr int selected = 41;
inline constexpr int tty = 42;
inline constexpr int null_value = 43;
inline constexpr int null_str = 44;
inline constexpr int sql_state = 48;
inline constexpr int schema = 49;
inline constexpr int transaction_id = 50;
inline constexpr int authorization = 51;
inline constexpr int abort_code = 52;
inline constexpr int path = 53;
inline constexpr int transaction = 54;
inline constexpr int isolation = 55;
inline constexpr int transaction_level = 56;
inline constexpr int henv = 57;
inline constexpr int hdbc = 58;
inline constexpr int hstmt = 59;
inline constexpr int sqlproc_name = 60;
inline constexpr int sqlproc_tx_level = 61;
inline constexpr int sql_date = 62;
inline constexpr int sql_time = 63;
inline constexpr int cascade = 64;
}  // namespace at

/// The account flavour bits. An account has one flavour; the numbers are seen by programs.
namespace flavour {
inline constexpr int ideal = 1;
inline constexpr int pick = 2;
inline constexpr int information = 4;
inline constexpr int reality = 8;
inline constexpr int in2 = 16;
inline constexpr int piopen = 64;
}  // namespace flavour

/// The account's flavour, set when the process attaches to an account; 0 before.
extern int VFlavor;
/// The flavour of the running command: the account's, unless the verb names another; 0 for
/// none yet.
extern int Flavor;

/// The flavour that a flavour keyword names (the keyword's number in the VOC): IDEAL for any
/// keyword that is no flavour.
int flavour_of_keyword(int keyword);
/// The name of a flavour, as messages show it: "REALITY", "PICK", ...; "IDEAL" for any other.
STR flavour_name(int flavour);

}  // namespace kestrune
