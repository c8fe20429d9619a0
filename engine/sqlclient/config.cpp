// Reading a data source from the lines of zeodbc.config or the built-in lines, and applying the
// built-in profiles and the file's definitions to a connection.

#include "sqlclient/config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/home.h"
#include "platform/session/managed_file.h"
#include "platform/terminal/console.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/remote_procedures.h"

namespace kestrune {

namespace {

constexpr std::size_t line_piece = 131;   // longer lines are read in pieces of this length
constexpr std::size_t line_limit = 2046;  // kept lines of a file
constexpr std::size_t definition_limit = 256;

// The local source when no file names it. The fetch buffers are larger than the engine profile's,
// so that long records and wide rows reach a program in process.
const std::vector<std::string> local_lines = {
    "[ODBC DATA SOURCES]", "<localze>",        "DBMSTYPE = KESTRUNE",    "network = TCP/IP",
    "service = zeserver",  "host = 127.0.0.1", "MAXFETCHBUFF = 1048576", "MAXFETCHCOLS = 1000",
};

const std::vector<std::string> generic_lines = {
    "MAXCHAR = 255",   "MAXVARCHAR = 255",     "MAXLONGVARCHAR = 4096", "SMINTPREC = 5",    "INTPREC = 10",
    "BIGINTPREC = 20", "FLOATPREC = 15",       "REALPREC = 7",          "DBLPREC = 15",     "DATEFORM = D2",
    "PRECISION = YES", "SCALE = NO",           "NULLABLE = NO",         "DSPSIZE = NO",     "UNSIGNED = NO",
    "MONEY = NO",      "UPDATE = NO",          "AUTOINC = NO",          "CASE = NO",        "SEARCH = NO",
    "TYPENAME = NO",   "MARKERNAME = NO",      "TXSTART = NONE",        "TXROLL = NONE",    "TXCOMMIT = NONE",
    "TXBEHAVIOR = 0",  "SSPPORTNUMBER = 2000", "USETGITX = YES",        "DESCB4EXEC = YES", "EODCODE = -1",
    "DATEPREC = 10",   "DATEFETCH = 10",
};

// The engine's errors and the SQLSTATE each is reported with.
const std::vector<std::pair<const char*, std::vector<const char*>>> kestrune_error_states = {
    {"08001", {"930129"}},
    {"08004", {"930133", "930127", "930137"}},
    {"21S01", {"950059"}},
    {"21S02", {"950415", "950417"}},
    {"22005", {"950043", "950121", "950122", "950169", "950617"}},
    {"23000", {"923012", "923013", "950136", "950568", "950645"}},
    {"40000", {"040065", "909046", "950604"}},
    {"40001", {"930157", "950251", "950259", "950260", "950261"}},
    {"42000", {"001397", "001422", "001423", "001424", "020142", "036010", "950072", "950076", "950078",
               "950131", "950303", "950304", "950305", "950306", "950338", "950343", "950350", "950352",
               "950361", "950362", "950365", "950391", "950392", "950393", "950394", "950395", "950398",
               "950405", "950406", "950407", "950408", "950409", "950534", "950538", "950539", "950540",
               "950541", "950546", "950548", "950563", "950588", "950590", "950607", "950609"}},
    {"S0001", {"950458", "950459", "950528", "950529"}},
    {"S0002",
     {"950311", "950313", "950316", "950390", "950455", "950545", "950596", "950597", "950598", "950599"}},
    {"S0021", {"950416", "950570"}},
    {"S0022", {"950418", "950425", "950428", "950522", "950523"}},
    {"S1008", {"50003"}},
    {"S0011", {"950663"}},
    {"S0012", {"950664"}},
    {"S0022", {"950667"}},
    {"IA000", {"950051"}},
};

std::vector<std::string> kestrune_lines() {
  std::vector<std::string> lines = {
      "MAXFETCHBUFF = 8192", "MAXFETCHCOLS = 400", "DATEFORM = D-YMD[4,2,2]",
      "EODCODE = 930115",    "PRECISION = YES",    "SCALE = YES",
      "NULLABLE = YES",      "DSPSIZE = YES",      "UNSIGNED = YES",
      "MONEY = YES",         "UPDATE = YES",       "AUTOINC = NO",
      "CASE = YES",          "SEARCH = YES",       "TXBEHAVIOR = 1",
      "TYPENAME = YES",
  };
  for (const auto& [state, numbers] : kestrune_error_states)
    for (const char* number : numbers) lines.push_back(std::string("MAPERROR = ") + state + " = " + number);
  return lines;
}

const std::vector<std::string> odbc_lines = {
    "SCALE = YES",    "DESCB4EXEC = YES", "EODCODE = -1",    "DATEFORM = D4/", "TXBEHAVIOR = 1",
    "USETGITX = NO",  "PRECISION = YES",  "SCALE = YES",     "NULLABLE = YES", "DSPSIZE = YES",
    "UNSIGNED = YES", "MONEY = YES",      "UPDATE = YES",    "AUTOINC = YES",  "CASE = YES",
    "SEARCH = YES",   "TYPENAME = YES",   "SMINTPREC = 38",  "INTPREC = 38",   "FLOATPREC = 38",
    "REALPREC = 38",  "DBLPREC = 38",     "BIGINTPREC = 38", "DATEPREC = 30",
};

const std::vector<std::string> morvesk_lines = {
    "MAXFETCHBUFF = 8192", "MAXFETCHCOLS = 400", "DATEFORM = D-YMD[4,2,2]",
    "EODCODE = -1",        "PRECISION = YES",    "SCALE = YES",
    "NULLABLE = YES",      "DSPSIZE = YES",      "UNSIGNED = YES",
    "MONEY = YES",         "UPDATE = YES",       "AUTOINC = NO",
    "CASE = YES",          "SEARCH = YES",       "TXBEHAVIOR = 1",
    "TYPENAME = YES",
};

struct BuiltinProfile {
  const char* name;
  int kind;
  const std::vector<std::string>& lines;
};

const std::vector<BuiltinProfile>& builtin_profiles() {
  static const std::vector<std::string> kestrune = kestrune_lines();
  static const std::vector<BuiltinProfile> profiles = {
      {"GENERIC", profile_kind::generic, generic_lines},
      {"KESTRUNE", profile_kind::kestrune, kestrune},
      {"ODBC", profile_kind::odbc, odbc_lines},
      {"MORVESK", profile_kind::morvesk, morvesk_lines},
  };
  return profiles;
}

std::string upper(STR text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A line as the file's reader keeps it: its blanks and tabs trimmed and each inner run one blank.
std::string normalised(STR line) {
  std::string out;
  bool blank = false;
  for (const char c : line) {
    if (c == '\r' || c == '\n') continue;
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::optional<std::vector<std::string>> load_file(const std::string& path) {
  std::FILE* file = Mfopen(path, "r");
  if (!file) return std::nullopt;
  std::vector<std::string> lines;
  while (std::optional<std::string> piece = zent_fgets(line_piece + 1, file)) {
    if (*piece == "\n" || piece->starts_with('#')) continue;
    std::string line = normalised(*piece);
    if (line.empty()) continue;
    if (lines.size() == line_limit) break;
    lines.push_back(std::move(line));
  }
  std::fclose(file);
  return lines;
}

std::optional<std::size_t> find_section(const std::vector<std::string>& lines, STR name, char opener,
                                        char closer);

// The lines of the file that names the sources; the built-in lines for "localze" when there is
// none, or when the file has no source of that name.
std::optional<std::vector<std::string>> source_lines(STR name) {
  std::vector<std::string> paths = {"./zeodbc.config", "./ze.odbc.config"};
  if (const std::optional<std::string_view> home = getzehome(0)) {
    paths.push_back(std::string(*home) + "/zeodbc.config");
    paths.push_back(std::string(*home) + "/ze.odbc.config");
  }
  for (const std::string& path : paths) {
    std::optional<std::vector<std::string>> lines = load_file(path);
    if (!lines) continue;
    if (name == "localze" && !find_section(*lines, "localze", '<', '>')) return local_lines;
    return lines;
  }
  if (name == "localze") return local_lines;
  return std::nullopt;
}

// A section line's name, when `line` is one of that bracket kind.
std::optional<std::string> section_name(STR line, char opener, char closer) {
  if (line.size() < 2 || line.front() != opener || line.back() != closer) return std::nullopt;
  STR inner = line.substr(1, line.size() - 2);
  if (inner.starts_with(' ')) inner.remove_prefix(1);
  if (inner.ends_with(' ')) inner.remove_suffix(1);
  return std::string(inner);
}

// The place after the first line that opens the section `name`.
std::optional<std::size_t> find_section(const std::vector<std::string>& lines, STR name, char opener,
                                        char closer) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (section_name(lines[i], opener, closer) == name) return i + 1;
  return std::nullopt;
}

bool ends_section(STR line) { return line.starts_with('[') || line.starts_with('<'); }

// A definition line: "KEY = value". Nothing for a line that is none.
std::optional<std::pair<std::string, std::string>> split_definition(STR line) {
  if (line.size() >= definition_limit) return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == STR::npos) return std::nullopt;
  // Without its blanks the whole line is the key, which names nothing.
  if (equals == 0 || line[equals - 1] != ' ' || (equals + 1 < line.size() && line[equals + 1] != ' '))
    return std::make_pair(upper(line), std::string());
  std::string key = upper(line.substr(0, equals - 1));
  std::string value;
  if (equals + 1 < line.size()) value.assign(line.substr(equals + 2));
  return std::make_pair(std::move(key), std::move(value));
}

// The state of one read: the connection and the diagnostic of a failing step.
struct ConfigReader {
  SQLCONN& connection;
  const std::vector<std::string>& lines;

  int fail(STR state, STR id) { return sql_post_error(connection.last, state, id); }

  std::optional<bool> yes_no(STR value) {
    const std::string word = upper(value);
    if (word == "YES") return true;
    if (word == "NO") return false;
    return std::nullopt;
  }

  int set_flag(bool& target, STR value) {
    const std::optional<bool> on = yes_no(value);
    if (!on) return fail("IM997", "ODB930020");
    target = *on;
    return 0;
  }

  int set_describe(std::uint32_t bit, STR value) {
    const std::optional<bool> on = yes_no(value);
    if (!on) return fail("IM997", "ODB930020");
    DSNPROFILE& profile = connection.profile;
    profile.describe = *on ? (profile.describe | bit) : (profile.describe & ~bit);
    return 0;
  }

  static int integer(const std::string& value) { return std::atoi(value.c_str()); }
  static int low16(const std::string& value) { return static_cast<std::int16_t>(integer(value)); }

  static void set_text(std::optional<std::string>& target, const std::string& value) {
    if (value == "NONE")
      target.reset();
    else
      target = value;
  }

  int map_error(const std::string& value) {
    const std::size_t at = value.find(" = ");
    const std::string state = upper(value.substr(0, at));
    if (at == std::string::npos || state.size() != 5) return fail("IM987", "ODB930057");
    const int number = integer(value.substr(at + 3));
    for (auto& [known, known_state] : connection.map_errors)
      if (known == number) {
        known_state = state;
        return 0;
      }
    connection.map_errors.emplace_back(number, state);
    return 0;
  }

  int sql_type(const std::string& value) {
    static constexpr std::pair<const char*, int> names[] = {
        {"SQL_CHAR", 1},    {"SQL_VARCHAR", 12}, {"SQL_NUMERIC", 2}, {"SQL_DECIMAL", 3},
        {"SQL_INTEGER", 4}, {"SQL_SMALLINT", 5}, {"SQL_FLOAT", 6},   {"SQL_REAL", 7},
        {"SQL_DOUBLE", 8},  {"SQL_DATE", 9},     {"SQL_BINARY", -2},
    };
    static constexpr std::pair<const char*, int> client_words[] = {
        {"float", 7}, {"real", 7}, {"integer", 3}, {"long", 3}, {"char", 5}, {"varchar", 5},
    };
    const std::size_t at = value.find(" = ");
    const std::string name = upper(value.substr(0, at));
    const auto type =
        std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return name == n.first; });
    if (at == std::string::npos || type == std::end(names)) return fail("IM986", "ODB930058");
    const std::string rest = value.substr(at + 3);
    SqlTypeEntry entry{type->second, integer(rest), 0, 0};
    if (const std::size_t open = rest.find('('); open != std::string::npos) {
      const std::size_t comma = rest.find(',', open);
      const std::size_t close = rest.find(')', open);
      if (comma == std::string::npos || close == std::string::npos) return fail("IM986", "ODB930058");
      const std::string word = rest.substr(open + 1, comma - open - 1);
      const auto client = std::find_if(std::begin(client_words), std::end(client_words),
                                       [&](const auto& w) { return word == w.first; });
      if (client == std::end(client_words)) return fail("IM986", "ODB930058");
      entry.client_type = client->second;
      entry.length = integer(rest.substr(comma + 1, close - comma - 1));
    }
    std::vector<SqlTypeEntry>& types = connection.profile.sql_types;
    if (entry.source_type < 0)
      std::erase_if(types, [&](const SqlTypeEntry& e) { return e.source_type == -entry.source_type; });
    types.push_back(entry);
    return 0;
  }

  int locale_all(const std::string& value) {
    if (std::count(value.begin(), value.end(), '/') != 4) return fail("IM966", "ODB930083");
    std::size_t from = 0;
    for (std::string& name : connection.locale_names) {
      const std::size_t slash = value.find('/', from);
      name = value.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      from = slash + 1;
    }
    return 0;
  }

  int euro_code(const std::string& value) {
    if (value.starts_with("0x") || value.starts_with("0X")) {
      const std::string digits = value.substr(2);
      const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      });
      connection.euro_code = hex ? static_cast<std::uint8_t>(std::strtol(digits.c_str(), nullptr, 16)) : 0;
    } else {
      connection.euro_code = static_cast<std::uint8_t>(integer(value));
    }
    return 0;
  }

  int host(const std::string& value) {
    connection.net.host = value;
    connection.host = value;
    if (is_localhost(value)) {
      connection.remote = false;
      connection.this_host = true;
    } else {
      connection.remote = true;
    }
    return 0;
  }

  // One definition, by its key.
  int apply(const std::string& key, const std::string& value) {
    DSNPROFILE& p = connection.profile;
    if (key.starts_with("C-")) return 0;
    if (key == "MAXCHAR") return p.max_char = low16(value), 0;
    if (key == "MAXVARCHAR") return p.max_varchar = low16(value), 0;
    if (key == "MAXLONGVARCHAR") return p.max_long_varchar = integer(value), 0;
    if (key == "SMINTPREC") return p.smint_prec = low16(value), 0;
    if (key == "INTPREC") return p.int_prec = low16(value), 0;
    if (key == "FLOATPREC") return p.float_prec = low16(value), 0;
    if (key == "REALPREC") return p.real_prec = low16(value), 0;
    if (key == "DBLPREC") return p.dbl_prec = low16(value), 0;
    if (key == "BIGINTPREC") return p.bigint_prec = integer(value), 0;
    if (key == "DATEFORM")
      return (connection.date_form_overridden && connection.state != 3 ? p.saved_date_form : p.date_form) =
                 value,
                                                                                             0;
    if (key == "DATEPREC")
      return (connection.date_prec_overridden && connection.state != 3 ? p.saved_date_prec : p.date_prec) =
                 low16(value),
                                                                                             0;
    if (key == "DATEFETCH") return p.date_fetch = low16(value), 0;
    if (key == "EODCODE") return p.eod_code = integer(value), 0;
    if (key == "SSPPORTNUMBER") return p.ssp_port = integer(value), 0;
    if (key == "MAXFETCHBUFF") return p.max_fetch_buff = integer(value), 0;
    if (key == "MAXFETCHCOLS") return p.max_fetch_cols = integer(value), 0;
    if (key == "TXBEHAVIOR") return p.tx_behavior = integer(value) & 1, 0;
    if (key == "TXSTART") return set_text(p.tx_start, value), 0;
    if (key == "TXROLL") return set_text(p.tx_roll, value), 0;
    if (key == "TXCOMMIT") return set_text(p.tx_commit, value), 0;
    if (key == "MARKERNAME") return set_flag(p.marker_name, value);
    if (key == "USETGITX") return set_flag(p.use_tgitx, value);
    if (key == "DESCB4EXEC") return set_flag(p.describe_before_exec, value);
    static constexpr std::pair<const char*, std::uint32_t> describe_keys[] = {
        {"PRECISION", describe_bit::precision},  {"SCALE", describe_bit::scale},
        {"NULLABLE", describe_bit::nullable},    {"DSPSIZE", describe_bit::display_size},
        {"UNSIGNED", describe_bit::is_unsigned}, {"MONEY", describe_bit::money},
        {"UPDATE", describe_bit::update},        {"AUTOINC", describe_bit::autoinc},
        {"CASE", describe_bit::case_sensitive},  {"SEARCH", describe_bit::search},
        {"TYPENAME", describe_bit::type_name},
    };
    for (const auto& [name, bit] : describe_keys)
      if (key == name) return set_describe(bit, value);
    if (key == "MAPERROR") return map_error(value);
    if (key == "SQLTYPE") return sql_type(value);
    if (key == "NLSMAP") return connection.nls_map = value, 0;
    if (key == "NLSLOCALE") {
      for (std::string& name : connection.locale_names) name = value;
      return 0;
    }
    static constexpr const char* locale_keys[] = {"NLSLCTIME", "NLSLCNUMERIC", "NLSLCMONETARY", "NLSLCCTYPE",
                                                  "NLSLCCOLLATE"};
    for (std::size_t i = 0; i < 5; ++i)
      if (key == locale_keys[i]) return connection.locale_names[i] = value, 0;
    if (key == "NLSLCALL") return locale_all(value);
    if (key == "NETWORK") {
      if (value == "TCP/IP") return connection.net.network = network_kind::tcp, 0;
      if (value == "LAN") return connection.net.network = network_kind::lan, 0;
      return fail("IM999", "ODB930018");
    }
    if (key == "HOST") return host(value);
    if (key == "SERVICE") return connection.net.service = value, 0;
    if (key == "ACCOUNT") return p.account = value, 0;
    if (key == "USERNAME") return p.user_name = value, 0;
    if (key == "EUROCODE") return euro_code(value);
    if (key == "VCHAREMPTY") return connection.vchar_empty = value == "ON" ? 1 : 0, 0;
    return fail("IM997", "ODB930020");
  }

  int apply_line(STR line) {
    const std::optional<std::pair<std::string, std::string>> definition = split_definition(line);
    if (!definition) return fail("IM998", "ODB930019");
    return apply(definition->first, definition->second);
  }

  // The lines from `from` up to the next section or source.
  int apply_section(std::size_t from) {
    for (std::size_t i = from; i < lines.size() && !ends_section(lines[i]); ++i)
      if (apply_line(lines[i]) != 0) return -1;
    return 0;
  }

  int apply_profile(const std::string& name) {
    const std::vector<BuiltinProfile>& profiles = builtin_profiles();
    const auto builtin = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const BuiltinProfile& p) { return name == p.name; });
    if (builtin != profiles.end()) {
      connection.profile.kind = builtin->kind;
      for (const std::string& line : builtin->lines)
        if (apply_line(line) != 0) return -1;
      if (builtin->kind == profile_kind::generic) return 0;
    }
    const std::optional<std::size_t> section = find_section(lines, name, '[', ']');
    if (!section) return builtin != profiles.end() ? 0 : fail("IM003", "ODB930035");
    return apply_section(*section);
  }
};

}  // namespace

int sql_read_config(SQLCONN& connection, STR name) {
  const std::optional<std::vector<std::string>> lines = source_lines(name);
  if (!lines) return sql_post_error(connection.last, "IM998", "ODB930019");
  if (!find_section(*lines, "ODBC DATA SOURCES", '[', ']'))
    return sql_post_error(connection.last, "IM998", "ODB930019");
  ConfigReader reader{connection, *lines};
  const std::optional<std::size_t> source = find_section(*lines, name, '<', '>');
  std::string dbms_type = "ODBC";
  std::size_t next = 0;
  if (source) {
    const std::optional<std::pair<std::string, std::string>> first =
        *source < lines->size() ? split_definition((*lines)[*source]) : std::nullopt;
    if (!first || first->first != "DBMSTYPE") return reader.fail("IM997", "ODB930020");
    dbms_type = first->second;
    next = *source + 1;
  }
  const std::size_t queued = connection.last.size();
  const auto failed = [&] {
    if (connection.last.size() == queued) (void)reader.fail("IM997", "ODB930020");
    return -1;
  };
  if (reader.apply_profile("GENERIC") != 0 || reader.apply_profile(dbms_type) != 0) return failed();
  switch (connection.profile.kind) {
    case profile_kind::kestrune:
      connection.mode |= conn_mode::engine | conn_mode::kestrune;
      connection.send_nls_options = true;
      break;
    case profile_kind::morvesk:
      // A sibling engine is always in another process.
      connection.mode |= conn_mode::engine | conn_mode::morvesk;
      connection.send_nls_options = false;
      connection.remote = true;
      break;
    case profile_kind::odbc: connection.mode |= conn_mode::odbc; break;
    default: break;
  }
  const bool engine = connection.mode & conn_mode::engine;
  connection.net.error_state = engine ? "IM985" : "IM994";
  connection.net.error_id = engine ? "ODB930059" : "ODB930023";
  connection.dbms_type = dbms_type;
  if (source && connection.profile.kind != profile_kind::odbc) {
    const std::optional<std::pair<std::string, std::string>> network =
        next < lines->size() ? split_definition((*lines)[next]) : std::nullopt;
    if (!network || network->first != "NETWORK") return reader.fail("IM997", "ODB930020");
    if (reader.apply(network->first, network->second) != 0) return failed();
    ++next;
  }
  if (source && reader.apply_section(next) != 0) return -1;
  // A sibling engine named on this host still runs in its own process.
  if (connection.profile.kind == profile_kind::morvesk) connection.remote = true;
  return 0;
}

}  // namespace kestrune
