// Statement preparation, parameter markers and column descriptions.

#include "sqlapi/cursors/prepare.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "exec/run/query_execute.h"
#include "exec/view/view.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "query/model/block.h"
#include "query/parse/lexer/lexer_words.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/procedure.h"
#include "sqlcat/lookup.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

std::optional<std::string> voc_read(STR id) {
  FDESC* voc = query_account_voc();
  if (!voc) return std::nullopt;
  int status = 0;
  std::string record = DBread(*voc, id, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

std::string upper(STR text) {
  std::string out(text);
  ltu(out);
  return out;
}

bool starts_with_letter(STR field, char letter) {
  return !field.empty() && std::toupper(static_cast<unsigned char>(field[0])) == letter;
}

// The first word of the text, cut at a blank or tab; `rest` is where the text goes on.
std::string first_token(STR text, std::size_t& rest) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == STR::npos) {
    rest = text.size();
    return {};
  }
  std::size_t end = text.find_first_of(" \t", start);
  if (end == STR::npos) end = text.size();
  rest = end;
  return std::string(text.substr(start, end - start));
}

// Every node of a value tree, first operands before the next.
void walk_columns(query_column* column, const std::function<void(query_column&, query_column*)>& visit,
                  query_column* parent = nullptr) {
  std::vector<std::pair<query_column*, query_column*>> pending{{column, parent}};
  while (!pending.empty()) {
    auto [c, up] = pending.back();
    pending.pop_back();
    if (!c) continue;
    visit(*c, up);
    // Pushed in reverse, so that the first operand is visited first.
    pending.emplace_back(c->arg_b.get(), c);
    pending.emplace_back(c->arg_a.get(), c);
    pending.emplace_back(c->right.get(), c);
    pending.emplace_back(c->left.get(), c);
  }
}

// The markers of a statement in the order of their numbers, with what surrounds each.
void collect_statement_markers(QueryStatement& statement, std::vector<SqlParam>& out) {
  std::vector<SqlParam> found;
  auto take = [&](query_column& c, query_column* parent, int op, const query_node* leaf) {
    if (!c.is_leaf() || c.kind != column_kind::marker || !c.parameter) return;
    for (const SqlParam& known : found)
      if (known.marker.get() == &c) return;
    SqlParam param;
    param.number = c.parameter->number + static_cast<int>(out.size());
    param.marker = std::shared_ptr<query_column>(std::shared_ptr<query_column>{}, &c);
    param.op = op;
    param.escape = c.parameter->escape;
    param.in_cast = parent && parent->kind == query_token::cast;
    param.parent_kind = parent ? parent->kind : 0;
    if (param.in_cast) param.cast_to = static_cast<int>(parent->sql_type);
    param.value = c.text;  // the null value until one is bound
    if (c.parameter->typed) {
      switch (c.parameter->data_class) {
        case ValueClass::integer: param.expected = 'I'; break;
        case ValueClass::number: param.expected = c.is_float ? 'R' : 'N'; break;
        case ValueClass::floating_marker: param.expected = 'R'; break;
        case ValueClass::date: param.expected = 'D'; break;
        case ValueClass::time: param.expected = 'T'; break;
        case ValueClass::bit: param.expected = 'B'; break;
        default: break;
      }
    }
    param.in_comparison = leaf != nullptr;
    if (leaf && leaf->left_col) {
      const ValueClass compared = leaf->left_col->data_class;
      param.compares_datetime = compared == ValueClass::date || compared == ValueClass::time;
      param.compares_time = compared == ValueClass::time;
    }
    found.push_back(std::move(param));
  };
  std::function<void(const query_node*)> tree = [&](const query_node* node) {
    std::vector<const query_node*> pending{node};
    while (!pending.empty()) {
      const query_node* n = pending.back();
      pending.pop_back();
      if (!n) continue;
      if (n->is_leaf()) {
        const int op = static_cast<int>(n->op);
        const int marker_op = op >= 7 && op <= 10 ? op : 0;
        for (const ColumnPtr& side : {n->left_col, n->right_col, n->upper_col, n->list_col})
          walk_columns(side.get(), [&](query_column& c, query_column* up) { take(c, up, marker_op, n); });
      }
      pending.push_back(n->next.get());
      pending.push_back(n->first.get());
    }
  };
  for (const auto& block : statement.blocks) {
    for (const auto& shown : block->output_columns)
      walk_columns(shown->column.get(), [&](query_column& c, query_column* up) { take(c, up, 0, nullptr); });
    tree(block->where.get());
    tree(block->having.get());
    walk_columns(block->value_column.get(),
                 [&](query_column& c, query_column* up) { take(c, up, 0, nullptr); });
    for (const ColumnPtr& set : block->set_list)
      walk_columns(set.get(), [&](query_column& c, query_column* up) { take(c, up, 0, nullptr); });
    if (block->stmt) {
      walk_columns(block->stmt->value_column.get(),
                   [&](query_column& c, query_column* up) { take(c, up, 0, nullptr); });
      for (const ColumnPtr& argument : block->stmt->procedure_arguments)
        walk_columns(argument.get(), [&](query_column& c, query_column* up) { take(c, up, 0, nullptr); });
    }
  }
  std::sort(found.begin(), found.end(),
            [](const SqlParam& a, const SqlParam& b) { return a.number < b.number; });
  for (SqlParam& param : found) out.push_back(std::move(param));
}

// The members of a UNION, left to right.
void union_leaves(SQCURSOR& node, std::vector<SQCURSOR*>& leaves) {
  if (node.is_union()) {
    union_leaves(*node.left, leaves);
    union_leaves(*node.right, leaves);
  } else {
    leaves.push_back(&node);
  }
}

// The markers of the cursor's statement in the order of their numbers; those of a UNION are
// its members' markers, numbered on from member to member.
void collect_markers(SQCURSOR& cursor) {
  cursor.params.clear();
  if (!cursor.query || !cursor.query->top()) return;
  if (const std::shared_ptr<SQCURSOR>& tree = cursor.query->top()->union_tree) {
    std::vector<SQCURSOR*> leaves;
    union_leaves(*tree, leaves);
    for (SQCURSOR* leaf : leaves)
      if (leaf->query) collect_statement_markers(*leaf->query, cursor.params);
    return;
  }
  collect_statement_markers(*cursor.query, cursor.params);
}

SqlParam* find_param(SQCURSOR& cursor, int number) {
  for (SqlParam& param : cursor.params)
    if (param.number == number) return &param;
  return nullptr;
}

bool hex_digits(STR value) {
  for (const char c : value)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

SqlDefinitionRunner definition_runner = nullptr;

}  // namespace

void set_sql_definition_hook(SqlDefinitionRunner runner) { definition_runner = runner; }
SqlDefinitionRunner sql_definition_hook() { return definition_runner; }

query_column* sql_find_param_marker(query_column* node, int number) {
  query_column* found = nullptr;
  walk_columns(node, [&](query_column& c, query_column*) {
    if (found || !c.is_leaf() || c.kind != column_kind::marker) return;
    if (number == -1 || (c.parameter && c.parameter->number == number)) found = &c;
  });
  return found;
}

namespace {

/// The VOC verb a statement begins with, as preparation reads it.
struct StatementVerb {
  std::string word;  // as the statement names it, or SELECT for a statement beginning with FROM
  std::string record;
  std::string processor, dispatch, options;
  char letter = 0;  // the dispatch letter, in capitals
};

/// The VOC record of `word`, as given or in capitals.
std::optional<std::string> verb_record(STR word) {
  std::optional<std::string> record = voc_read(word);
  return record ? record : voc_read(upper(word));
}

/// Reads the verb of the statement: named by `first_word`, or else the statement's first word,
/// which then leaves `text` with the blanks before it. 0, or -1 after the warning.
int read_statement_verb(std::string& text, STR first_word, StatementVerb& verb) {
  verb.word = std::string(first_word);
  const bool from_text = verb.word.empty();
  if (from_text) {
    std::size_t rest = 0;
    verb.word = first_token(text, rest);
    const std::size_t start = text.find_first_not_of(" \t");
    text.erase(0, start == std::string::npos ? text.size() : start);
  }
  std::optional<std::string> record = verb_record(verb.word);
  if (!record) {
    if (from_text && upper(verb.word) == "CALL;")
      warning(msg::cursor_call_no_name);
    else
      warning(msg::word_not_in_voc, verb.word);
    return -1;
  }
  // A keyword that stands for a verb: a statement beginning with FROM is a query.
  if (starts_with_letter(field_of(*record, 1), 'K') && field_of(*record, 2).starts_with("66")) {
    const std::string named(field_of(*record, 3));
    record = named.empty() ? std::nullopt : voc_read(named);
    if (!record) {
      warning(msg::word_not_in_voc, named.empty() ? verb.word : named);
      return -1;
    }
    verb.word = "SELECT";
  }
  verb.record = std::move(*record);
  verb.processor = std::string(field_of(verb.record, 2));
  verb.dispatch = std::string(field_of(verb.record, 3));
  verb.options = std::string(field_of(verb.record, 4));
  verb.letter = verb.dispatch.empty()
                    ? 0
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(verb.dispatch[0])));
  return 0;
}

/// DELETE is the language's verb; DELETE FROM is SQL's, which DELETE.SQL describes. 0, or -2
/// after the warning.
int take_sql_delete(STR text, StatementVerb& verb) {
  std::size_t rest = 0;
  (void)first_token(text, rest);
  std::size_t next_rest = 0;
  if (upper(first_token(text.substr(rest), next_rest)) != "FROM") {
    warning(msg::dispatch_unknown, verb.word, verb.dispatch);
    return -2;
  }
  const std::optional<std::string> sql_delete = voc_read("DELETE.SQL");
  if (!sql_delete) {
    warning(msg::word_not_in_voc, "DELETE.SQL");
    return -2;
  }
  verb.processor = std::string(field_of(*sql_delete, 2));
  verb.dispatch = std::string(field_of(*sql_delete, 3));
  verb.options = std::string(field_of(*sql_delete, 4));
  return 0;
}

/// A definition statement runs whole now, through the outside verb of its own. 0, -1 when it
/// failed, or -2 after the warning when it cannot run here.
int run_definition(SQCURSOR& cursor, const std::string& text, const StatementVerb& verb) {
  if (verb.processor != "sdml") {
    warning(msg::cursor_statement_kind);
    return -2;
  }
  static constexpr std::pair<char, STR> statements[] = {
      {'a', "ALTER"}, {'c', "CREATE"}, {'d', "DROP"}, {'g', "GRANT"}, {'r', "REVOKE"}};
  const std::string name(field_of(verb.record, 5));
  const std::string word = upper(verb.word);
  const bool matches =
      !name.empty() && std::any_of(std::begin(statements), std::end(statements),
                                   [&](const auto& s) { return name[0] == s.first && word == s.second; });
  if (!matches) {
    warning(msg::cursor_statement_kind);
    return -2;
  }
  if (TX_active) {
    warning(msg::cursor_definition_in_transaction);
    return -2;
  }
  cursor.kind = 'D';
  SqlDefinitionRunner runner = sql_definition_hook();
  if (!runner) {
    warning(msg::cursor_statement_kind);
    return -2;
  }
  return runner(text, verb.processor, verb.letter, verb.options) == 0 ? 0 : -1;
}

/// Whether the verb names a data statement this interface runs: 0, or -2 after the warning.
int check_data_verb(const StatementVerb& verb) {
  const std::string processor = upper(verb.processor);
  static constexpr STR data_verbs[] = {"DELETE", "INSERT", "SELECT", "UPDATE", "CALL"};
  if (upper(verb.word) != processor ||
      std::find(std::begin(data_verbs), std::end(data_verbs), processor) == std::end(data_verbs)) {
    warning(msg::cursor_statement_kind);
    return -2;
  }
  return 0;
}

/// A procedure call keeps its text with the procedure's name in double quotes, so that the
/// name is read as it stands. -2 after the warning when the statement names no procedure.
int quote_procedure_name(std::string& text) {
  std::size_t rest = 0;
  (void)first_token(text, rest);
  const std::size_t start = text.find_first_not_of(" \t", rest);
  if (start == std::string::npos || text[start] == ';' || text[start] == '(') {
    warning(msg::cursor_call_no_name);
    return -2;
  }
  if (text[start] == '"') return 0;
  std::size_t end = text.find_first_of(" \t(;", start);
  if (end == std::string::npos) end = text.size();
  std::string quoted = "CALL \"";
  for (std::size_t i = start; i < end; ++i) {
    quoted += text[i];
    if (text[i] == '"') quoted += '"';
  }
  quoted += '"';
  quoted.append(text, end, std::string::npos);
  text = std::move(quoted);
  return 0;
}

/// The procedure call's client statement, on the process's own connection; -2 after the warning
/// when none can be had or another procedure call is running.
int take_procedure_statement(SQCURSOR& cursor) {
  if (sql_server().procedure_calls > 0) {
    warning(msg::cursor_call_nested);
    return -2;
  }
  if (cursor.procedure_statement) return 0;
  SqlClientStatements* client = sql_client_statements_of();
  if (client) cursor.procedure_statement = client->allocate();
  if (!cursor.procedure_statement) {
    warning(msg::cursor_call_no_statement);
    return -2;
  }
  return 0;
}

/// Parses the statement into the cursor, which keeps its text, its markers and, for a query
/// opened through the interface, its column descriptions. 0, or -2 after the warning.
int parse_into_cursor(SQCURSOR& cursor, const std::string& text, const StatementVerb& verb, bool pick) {
  const std::string processor = upper(verb.processor);
  cursor.kind = processor[0] == 'S' ? 'S' : 'M';
  ATvar[at::sentence].store_string(text);
  if (cursor.text_kept) cursor.text = text;
  auto statement = std::make_unique<QueryStatement>();
  // A fatal error of the parse ends here: the statement is released and the cursor stays new.
  int parsed = -1;
  const std::optional<int> failed = run_in_layer(LayerKind::client_program, [&] {
    parsed = query_prepare(processor, text, pick, &cursor, cursor.flags, *statement);
  });
  if (failed || parsed != 0) return -2;
  cursor.query = std::move(statement);
  // A grouped query keeps its whole result in a list of its rows, made when it runs; NOWAIT of
  // the statement is its cursor's.
  if (const query_block* top = cursor.query->top())
    cursor.flags |=
        top->sql_statement_flags & (cursor_flag::result_list | cursor_flag::ids_only | cursor_flag::no_wait);
  collect_markers(cursor);
  const query_stmt_kind kind = cursor.query->kind();
  if ((kind == query_stmt_kind::list || kind == query_stmt_kind::sort) &&
      (cursor.flags & cursor_flag::opened))
    if (sql_describe_columns(cursor, false) != 0) {
      warning(msg::cursor_statement_refused);
      return -2;
    }
  return 0;
}

}  // namespace

int sql_stmt_prepare(SQCURSOR& cursor, STR given_text, STR first_word, bool pick_syntax, int& out_class) {
  out_class = statement_class::definition;
  if (cursor.state != 'I') {
    warning(msg::cursor_not_open);
    return -2;
  }
  std::string text(given_text);
  StatementVerb verb;
  if (const int failed = read_statement_verb(text, first_word, verb); failed != 0) return failed;
  if (!starts_with_letter(field_of(verb.record, 1), 'V')) {
    warning(msg::not_executable, verb.word);
    return -2;
  }
  switch (verb.letter) {
    case 'Q': break;
    case 'B':
      if (upper(verb.word) == "DELETE")
        if (const int failed = take_sql_delete(text, verb); failed != 0) return failed;
      break;
    case 'E':
    case 'U': return run_definition(cursor, text, verb);
    case 'I': warning(msg::cursor_statement_kind); return -2;
    default: warning(msg::dispatch_unknown, verb.word, verb.dispatch); return -2;
  }
  const bool pick =
      pick_syntax || (!verb.dispatch.empty() && upper(verb.options).find('A') != std::string::npos);
  if (const int refused = check_data_verb(verb); refused != 0) return refused;
  const bool procedure = upper(verb.processor) == "CALL";
  if (procedure) {
    cursor.flags |= cursor_flag::procedure_call;
    if (const int refused = quote_procedure_name(text); refused != 0) return refused;
  }
  if (const int failed = parse_into_cursor(cursor, text, verb, pick); failed != 0) return failed;
  if (procedure) {
    cursor.kind = 'S';
    if (const int refused = take_procedure_statement(cursor); refused != 0) return refused;
    out_class = statement_class::procedure;
    return 0;
  }
  out_class = cursor.kind == 'S' ? statement_class::query : statement_class::change;
  return 0;
}

int sql_bind_params(SQCURSOR& cursor, int number, STR value) {
  SqlParam* param = find_param(cursor, number);
  if (!param) {
    warning(msg::cursor_no_marker, number);
    return -2;
  }
  if (!param->marker) {
    warning(msg::cursor_marker_unplaced, number);
    return -2;
  }
  param->multivalued = value.find(mark::value) != STR::npos;
  // The value as the marker keeps it: the value itself, unless a rule below made another.
  std::string made;
  STR kept = value;
  // A comparison with the null value is never true: the marker refuses it.
  if (param->in_comparison && value == sql_null_text()) {
    warning(msg::cursor_marker_value, number);
    return -2;
  }
  if (param->op == 9 || param->op == 10) kept = made = soundex(value);
  if (param->op == 7 || param->op == 8)
    kept = made = sqlpmconv(value, param->escape ? STR(&param->escape, 1) : STR());
  switch (param->expected) {
    case 'I':
      if (kept.find_first_not_of("0123456789+-\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF") != STR::npos) {
        std::string integer;
        if (oconv(kept, "MD00", integer) == ConvStatus::ok) kept = made = std::move(integer);
      }
      break;
    case 'B': {
      std::string bytes;
      if (param->sql_type == -66) {
        if (!hex_digits(kept)) {
          warning(msg::cursor_marker_value, number);
          return -2;
        }
        bytes.assign(kept);
      } else {
        static constexpr char digits[] = "0123456789ABCDEF";
        for (const unsigned char c : kept) {
          bytes += digits[c >> 4];
          bytes += digits[c & 0xF];
        }
      }
      bytes += ',';
      kept = made = std::move(bytes);
      break;
    }
    default: break;
  }
  param->value.assign(kept);
  if (column_binding* binding = param->marker->binding) {
    binding->desc.constant.assign(kept);
    binding->value_current = false;
  }
  param->marker->text.assign(kept);
  param->bound = true;
  return 0;
}

namespace {

// A date marker and an integer marker of one PLUS or MINUS exchange their types, so that the
// integer is the one that counts days; under MINUS a DATE definition only marks them.
bool date_pair(SQCURSOR& cursor, SqlParam& param, int sql_type) {
  SqlParam* next = find_param(cursor, param.number + 1);
  const bool arithmetic = param.parent_kind == query_token::plus || param.parent_kind == query_token::minus;
  if (!next || next->expected != 'I' || !arithmetic) return false;
  param.paired = next->paired = true;
  if (sql_type == 9 && param.parent_kind == query_token::minus) return true;
  std::swap(param.expected, next->expected);
  return true;
}

void retype(SqlParam& param) {
  if (!param.marker || !param.marker->parameter) return;
  switch (param.expected) {
    case 'I': param.marker->data_class = ValueClass::integer; break;
    case 'N': param.marker->data_class = ValueClass::number; break;
    case 'R':
      param.marker->data_class = ValueClass::number;
      param.marker->is_float = true;
      break;
    case 'D': param.marker->data_class = ValueClass::date; break;
    case 'T': param.marker->data_class = ValueClass::time; break;
    case 'B': param.marker->data_class = ValueClass::bit; break;
    default: break;
  }
}

// What the statement expects of a marker, as the type a client defines is judged by it.
struct MarkerExpect {
  char expected;      // the class the statement gives the marker: I, N, R, D, T, B, or 0 for text
  bool untyped_null;  // a null value of no class
  bool flexible;      // under a CAST, or an untyped null: takes any type of its group
  bool on_marker;     // the marker is itself the operand, not part of an operator's or function's node
};

// How a defined type fits the marker: refused, taken (as `becomes`), taken together with the
// marker after it as a date and a count of days, or not a type at all.
struct TypeFit {
  enum Outcome { refused, taken, paired, unknown } outcome = refused;
  char becomes = 0;
};

TypeFit taken_as(char becomes) { return {TypeFit::taken, becomes}; }

TypeFit fit_exact_numeric(const SqlParam& param, const MarkerExpect& m) {
  const char e = m.expected;
  if (e == 'N' || (e == 'I' && (!m.on_marker || !param.compares_datetime))) return taken_as(e);
  if ((e == 'R' && !param.compares_datetime) || m.flexible) return taken_as('N');
  return {};
}

TypeFit fit_integer(SQCURSOR& cursor, SqlParam& param, const MarkerExpect& m, int sql_type) {
  const char e = m.expected;
  if (e == 'I' || (e == 'N' && !m.on_marker)) return taken_as(e);
  if (e == 'N' || e == 'R' || m.flexible) return taken_as('I');
  if (e == 'T' && param.compares_time &&
      (param.parent_kind == query_token::plus || param.parent_kind == query_token::minus)) {
    param.paired = true;
    return taken_as(e);
  }
  if (e == 'D' && date_pair(cursor, param, sql_type)) return {TypeFit::paired, e};
  return {};
}

TypeFit fit_approximate(const SqlParam& param, const MarkerExpect& m) {
  const char e = m.expected;
  if (e == 'R') return taken_as(e);
  if (((e == 'I' || e == 'N') && !param.compares_datetime) || m.flexible) return taken_as('R');
  return {};
}

TypeFit fit_date(SQCURSOR& cursor, SqlParam& param, const MarkerExpect& m, int sql_type) {
  const char e = m.expected;
  if (e == 'D') return taken_as(e);
  if (m.flexible) return taken_as('D');
  if (e == 'I' && date_pair(cursor, param, sql_type)) return {TypeFit::paired, e};
  return {};
}

TypeFit fit_time(const MarkerExpect& m) {
  if (m.expected == 'T') return taken_as('T');
  return m.flexible ? taken_as('T') : TypeFit{};
}

TypeFit fit_binary(const MarkerExpect& m) {
  if (m.expected == 'B') return taken_as('B');
  return m.untyped_null ? taken_as('B') : TypeFit{};
}

TypeFit fit_national(const MarkerExpect& m) {
  if (m.expected == 0) return taken_as(0);
  if (!settings().nls_on) warning(msg::cursor_national_off);
  return {};
}

TypeFit fit_sql_type(SQCURSOR& cursor, SqlParam& param, const MarkerExpect& m, int sql_type) {
  switch (sql_type) {
    case 2:
    case 3: return fit_exact_numeric(param, m);
    case 4:
    case 5:
    case -6:
    case -5: return fit_integer(cursor, param, m, sql_type);
    case 6:
    case 7:
    case 8: return fit_approximate(param, m);
    case 9: return fit_date(cursor, param, m, sql_type);
    case 10: return fit_time(m);
    case -66:
    case -4:
    case -3:
    case -2: return fit_binary(m);
    case -10:
    case -9:
    case -8: return fit_national(m);
    case 1:
    case 12:
    case -1: return m.expected == 0 ? taken_as(0) : TypeFit{};
    default: return {TypeFit::unknown, 0};
  }
}

// Under a CAST to a number, a date or a time, the type must be one the CAST can take.
bool cast_refuses(const SqlParam& param, char becomes) {
  if (!param.in_cast || param.cast_to < 3 || param.cast_to > 10) return false;
  const bool numeric = becomes == 'N' || becomes == 'R';
  const bool dated = becomes == 'D' || becomes == 'T';
  return param.cast_to == 9    ? numeric || becomes == 'T'
         : param.cast_to == 10 ? numeric || becomes == 'D'
         : param.cast_to == 6  ? false
                               : dated;
}

}  // namespace

int sql_define_param(SQCURSOR& cursor, int number, int sql_type, int kind) {
  SqlParam* param = find_param(cursor, number);
  if (!param) {
    warning(msg::cursor_no_marker, number);
    return -2;
  }
  param->kind = kind;
  param->sql_type = sql_type;
  const bool untyped_null = param->expected == 0 && param->value == sql_null_text();
  const MarkerExpect expect{param->expected, untyped_null, param->in_cast || untyped_null,
                            param->parent_kind == 0};
  const TypeFit fit = fit_sql_type(cursor, *param, expect, sql_type);
  switch (fit.outcome) {
    case TypeFit::unknown: warning(msg::cursor_sql_type_unknown, sql_type); return -2;
    case TypeFit::refused: warning(msg::cursor_sql_type_refused, sql_type); return -2;
    case TypeFit::paired:
      retype(*param);
      if (SqlParam* next = find_param(cursor, number + 1)) retype(*next);
      return 0;
    case TypeFit::taken: break;
  }
  if (cast_refuses(*param, fit.becomes)) {
    warning(msg::query_cast_class);
    return -2;
  }
  param->expected = fit.becomes;
  retype(*param);
  return 0;
}

namespace {

// The SQL data kind of an output column, with its length and decimals.
int data_kind_of(const column_spec& shown, int& length, int& decimals) {
  const query_column* c = shown.column.get();
  const column_binding* b = shown.binding;
  sql_type_code code = c ? c->sql_type : sql_type_code::none;
  if (code == sql_type_code::none && b) code = b->desc.sql_type;
  length = c && c->sql_length ? c->sql_length : (b ? b->desc.sql_length : 0);
  decimals = c && c->sql_scale ? c->sql_scale : (b ? b->desc.sql_scale : 0);
  if (code != sql_type_code::none) return static_cast<int>(code);
  const ValueClass cls = c ? c->data_class : (b ? b->desc.data_class : ValueClass::text);
  const bool floating = c ? c->is_float : (b && b->desc.is_float);
  switch (cls) {
    case ValueClass::integer: return 0;
    case ValueClass::number: {
      if (floating) return 5;
      // The decimals an MDn conversion gives.
      const std::string& conversion =
          !shown.conversion.empty() ? shown.conversion : (b ? b->desc.conversion : std::string());
      if (conversion.size() >= 3 && conversion.starts_with("MD") &&
          std::isdigit(static_cast<unsigned char>(conversion[2])))
        decimals = conversion[2] - '0';
      return 7;
    }
    case ValueClass::date: return 9;
    case ValueClass::time: return 10;
    case ValueClass::bit: return 14;
    default: {
      if (!length) length = shown.width > 0 ? shown.width : 254;
      return 6;
    }
  }
}

// Whether changes may be made through the table: any table but a view that cannot be updated.
bool view_takes_changes(const table_ref& table) {
  if (!table_is_view(table)) return true;
  if (table.view) return !table.view->not_updatable;
  const SICA* area = table.catalog();
  const std::optional<ViewDefinition> definition = area ? view_definition_of(*area) : std::nullopt;
  return definition && (definition->flags & view_flag::updatable);
}

// The width in front of the format's last character ("10L" gives 10); 0 when none.
int verb_format_width(STR format) {
  int width = 0;
  for (const char c : format) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    width = width * 10 + (c - '0');
  }
  return width;
}

// The one column of a statement whose results are printed, not fetched.
SqlColumnDesc print_results_column() {
  SqlColumnDesc desc;
  desc.name = desc.label = "PRINT RESULTS";
  desc.sql_type = 12;
  desc.precision = desc.display_size = 254;
  desc.format = "254L";
  desc.nullable = 0;
  return desc;
}

// The column's name (its alias first) and its label (the heading, else the catalog's name).
void name_column(SqlColumnDesc& desc, const column_spec& shown) {
  const column_binding* binding = shown.binding;
  const query_column* column = shown.column.get();
  desc.name = !shown.field_id_text.empty() ? shown.field_id_text : (column ? column->text : std::string());
  if (column && !column->alias.empty()) desc.name = column->alias;
  desc.label = !shown.heading.empty()                           ? shown.heading
               : binding && !binding->desc.catalog_name.empty() ? binding->desc.catalog_name
               : binding                                        ? binding->desc.heading
                                                                : std::string();
}

// 0 when the catalog forbids nulls, 1 when it allows them or the table has no catalog, 2 when
// the catalog does not have the column.
int nullable_of(const table_ref* table, STR name) {
  if (!table || !table->catalog()) return 1;
  const std::optional<sica_column> found = DBget_sica_column(*table->catalog(), {name});
  return !found ? 2 : (found->flags & sica_column_flag::not_null) ? 0 : 1;
}

// The SQL type, precision, scale and display size of the column's data kind; a format's width
// overrides the display size.
void size_by_kind(SqlColumnDesc& desc, const column_spec& shown, int length, int decimals) {
  const query_column* column = shown.column.get();
  const column_binding* binding = shown.binding;
  const int given = verb_format_width(desc.format);
  switch (desc.data_kind) {
    case 0: desc.sql_type = 4, desc.precision = 10, desc.display_size = 11; break;
    case 1: desc.sql_type = 5, desc.precision = 5, desc.display_size = 6; break;
    case 2: desc.sql_type = 1, desc.precision = length, desc.display_size = length; break;
    case 3:
      desc.sql_type = 6, desc.precision = length ? length : 15, desc.display_size = length ? length + 1 : 22;
      break;
    case 4: desc.sql_type = 7, desc.precision = 7, desc.display_size = 13; break;
    case 5: desc.sql_type = 8, desc.precision = 15, desc.display_size = 22; break;
    case 6: desc.sql_type = 12, desc.precision = length, desc.display_size = length; break;
    case 7:
    case 8: {
      const bool defined = column ? column->sql_type != sql_type_code::none
                                  : binding && binding->desc.sql_type != sql_type_code::none;
      const int width = defined ? length : std::max(0, given - (decimals == 0 ? 1 : 2));
      desc.sql_type = desc.data_kind == 7 ? 3 : 2;
      desc.precision = width;
      desc.scale = decimals;
      desc.display_size = width + 1 + (decimals != 0 ? 1 : 0);
      break;
    }
    case 9: desc.sql_type = 9, desc.precision = 10, desc.display_size = 10; break;
    case 10: desc.sql_type = 10, desc.precision = 8, desc.display_size = 8; break;
    case 11: desc.sql_type = -8, desc.precision = length, desc.display_size = length; break;
    case 12: desc.sql_type = -9, desc.precision = length, desc.display_size = length; break;
    case 13: desc.sql_type = -2, desc.precision = desc.display_size = (length + 7) / 8; break;
    default: desc.sql_type = -3, desc.precision = desc.display_size = (length + 7) / 8; break;
  }
  if (given > 0) desc.display_size = given;
}

// Whether the table's file holds a next available key. A view's file holds no records to read.
bool has_next_available(const table_ref* table) {
  if (!table || !table->file || !table->open_file || table_is_view(*table)) return false;
  int status = 0;
  (void)DBread(*table->open_file, "&NEXT.AVAILABLE&", status);
  return status == read_status::found;
}

SqlColumnDesc describe_column(SQCURSOR& cursor, const column_spec& shown) {
  SqlColumnDesc desc;
  const column_binding* binding = shown.binding;
  const query_column* column = shown.column.get();
  const bool expression = column && !column->is_leaf();
  name_column(desc, shown);
  const table_ref* table = binding ? binding->table : nullptr;
  if (table && !expression) desc.table = table->display_name;
  desc.nullable = nullable_of(table, desc.name);
  const bool keyword_column = column && column->is_leaf() &&
                              (column->kind == column_kind::runtime || column->kind == column_kind::user);
  const bool counts =
      column && (column->set_function == query_token::count || column->kind == query_token::count_star);
  desc.updatable = !expression && !keyword_column && binding && table && view_takes_changes(*table);
  desc.conversion = !shown.conversion.empty()
                        ? shown.conversion
                        : (binding && !counts ? binding->desc.conversion : std::string());
  desc.format = !shown.format.empty() ? shown.format : (binding ? binding->desc.format : std::string());
  int length = 0, decimals = 0;
  desc.data_kind = data_kind_of(shown, length, decimals);
  size_by_kind(desc, shown, length, decimals);
  if (desc.data_kind == 11 || desc.data_kind == 12) cursor.flags |= cursor_flag::national;
  if (desc.data_kind == 13 || desc.data_kind == 14) cursor.flags |= cursor_flag::binary;
  // Dates, times, binary columns, counts and the integer average of integers go to the client
  // as they are stored.
  const bool integer_average =
      column && column->data_class == ValueClass::integer &&
      (column->set_function == query_token::ave || column->set_function == query_token::average);
  desc.keeps_raw =
      desc.data_kind == 9 || desc.data_kind == 10 || desc.data_kind >= 13 || counts || integer_average;
  if (binding && binding->multivalued()) desc.flags |= 0x80000000U;
  if (desc.nullable != 0) desc.flags |= 0x40000000U;
  desc.next_available = has_next_available(table);
  return desc;
}

}  // namespace

int sql_describe_columns(SQCURSOR& cursor, bool print_results) {
  cursor.columns.clear();
  if (print_results) {
    cursor.columns.push_back(print_results_column());
    cursor.column_count = 1;
    cursor.places.assign(1, {});
    return 0;
  }
  query_block* top = cursor.query ? cursor.query->top() : nullptr;
  if (!top) return 930115;
  for (const std::unique_ptr<column_spec>& shown : top->output_columns)
    if (!shown->hidden) cursor.columns.push_back(describe_column(cursor, *shown));
  cursor.column_count = static_cast<int>(cursor.columns.size());
  cursor.places.assign(cursor.columns.size(), {});
  return 0;
}

}  // namespace kestrune
