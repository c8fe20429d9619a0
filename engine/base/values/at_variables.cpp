#include "base/values/at_variables.h"

namespace kestrune {

namespace {

constexpr std::array<AtVariableDef, at_variable_count> make_table() {
  std::array<AtVariableDef, at_variable_count> t{};
  const AtVariableDef named[] = {
      {"@WHO", "", 0x0},
      {"@LOGNAME", "@ACCOUNT", 0x0},
      {"@USERNO", "@USER.NO", 0x0},
      {"@COMMAND", "", 0x100},
      {"@SENTENCE", "", 0x100},
      {"@PARASENTENCE", "", 0x100},
      {"@SYSTEM.RETURN.CODE", "", 0x101},
      {"@SYS.BELL", "", 0x0},
      {"@LEVEL", "", 0x0},
      {"@TIME", "", 0x101},
      {"@DATE", "", 0x101},
      {"@DAY", "", 0x101},
      {"@MONTH", "", 0x101},
      {"@YEAR", "", 0x101},
      {"@FILENAME", "@FILE.NAME", 0x101},
      {"@RECORD", "", 0x101},
      {"@ID", "", 0x101},
      {"@USER.RETURN.CODE", "", 0x101},
      {"@TERM.TYPE", "", 0x0},
      {"@NB", "", 0x101},
      {"@ND", "", 0x101},
      {"@NI", "@RECCOUNT", 0x101},
      {"@NV", "@MV", 0x101},
      {"@NS", "", 0x101},
      {"@ANS", "", 0x101},
      {"@CONV", "", 0x101},
      {"@DICT", "", 0x101},
      {"@FORMAT", "", 0x101},
      {"@HEADER", "", 0x101},
      {"@STDFIL", "", 0x301},
      {"@OPTION", "", 0x101},
      {"@USER0", "", 0x101},
      {"@USER1", "", 0x101},
      {"@USER2", "", 0x101},
      {"@USER3", "", 0x101},
      {"@USER4", "", 0x101},
      {"@RECUR0", "", 0x101},
      {"@RECUR1", "", 0x101},
      {"@RECUR2", "", 0x101},
      {"@RECUR3", "", 0x101},
      {"@RECUR4", "", 0x101},
      {"@SELECTED", "", 0x1},
      {"@TTY", "", 0x1},
      {"@NULL", "", 0x0},
      {"@NULL.STR", "", 0x0},
      {"@SQL.ERROR", "", 0x0},
      {"@SQL.WARNING", "", 0x0},
      {"@SQL.CODE", "", 0x0},
      {"@SQL.STATE", "", 0x0},
      {"@SCHEMA", "", 0x0},
      {"@TRANSACTION.ID", "", 0x0},
      {"@AUTHORIZATION", "", 0x300},
      {"@ABORT.CODE", "", 0x100},
      {"@PATH", "", 0x0},
      {"@TRANSACTION", "", 0x0},
      {"@ISOLATION", "", 0x0},
      {"@TRANSACTION.LEVEL", "", 0x0},
      {"@HENV", "", 0x0},
      {"@HDBC", "", 0x0},
      {"@HSTMT", "", 0x0},
      {"@SQLPROC.NAME", "", 0x0},
      {"@SQLPROC.TX.LEVEL", "", 0x0},
      {"@SQL.DATE", "", 0x100},
      {"@SQL.TIME", "", 0x100},
      {"@CASCADE", "", 0x0},
      {"@YEAR4", "", 0x101},
      {"@DF.IOTYPE", "", 0x300},
  };
  static_assert(std::size(named) == 67);
  for (std::size_t i = 0; i < std::size(named); ++i) t[i] = named[i];
  return t;
}

struct FlavourRow {
  int keyword;
  int flavour;
  STR name;
};

constexpr FlavourRow flavours[] = {
    {205, flavour::reality, "REALITY"}, {206, flavour::information, "INFORMATION"},
    {211, flavour::pick, "PICK"},       {242, flavour::in2, "IN2"},
    {600, flavour::piopen, "PI/Open"},
};

}  // namespace

const std::array<AtVariableDef, at_variable_count> ATdef = make_table();
std::array<VAR, at_variable_count> ATvar;
int VFlavor = 0;
int Flavor = 0;

std::optional<int> find_at_variable(STR word) {
  if (word.empty()) return std::nullopt;
  for (int i = 0; i < at_variable_count; ++i) {
    const AtVariableDef& d = ATdef[static_cast<std::size_t>(i)];
    if (!d.name.empty() && (word == d.name || (!d.alias.empty() && word == d.alias))) return i;
  }
  return std::nullopt;
}

int flavour_of_keyword(int keyword) {
  for (const FlavourRow& row : flavours)
    if (row.keyword == keyword) return row.flavour;
  return flavour::ideal;
}

STR flavour_name(int flavour) {
  for (const FlavourRow& row : flavours)
    if (row.flavour == flavour) return row.name;
  return "IDEAL";
}

}  // namespace kestrune
