// The SQL statements that are not queries: SET SQL (settings of the process, applied at once),
// CALL (refused: procedures are not available) and the start of CREATE VIEW. Also the shared
// helpers of the SQL rule groups.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/trace/trace_ring.h"
#include "platform/segments/process_segment.h"
#include "query/model/block.h"
#include "query/model/sql_settings.h"
#include "query/parse/grammar.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/sql_actions.h"
#include "txn/transaction.h"

namespace kestrune {

SqlParseState& sql_parse_state(QueryParse& parse) {
  if (!parse.state.sql) parse.state.sql = std::make_shared<SqlParseState>();
  return *parse.state.sql;
}

QueryStatement& sql_statement_of(QueryParse& parse) {
  QueryStatement& statement = *parse.statement;
  if (!statement.top()) statement.building = query_block_new(statement, nullptr);
  if (!statement.building) statement.building = statement.top();
  statement.sql = true;
  return statement;
}

int sql_word_number(const QueryParse& parse) { return parse.lexer.lex_number; }

namespace {

STR on_off(bool on) { return on ? "ON" : "OFF"; }

/// The settings given take effect, in a fixed order, and are shown.
void apply_settings(const SqlPendingSettings& given, QueryFiles* files) {
  SqlProcessSettings& settings = sql_settings();
  if (given.isolation) {
    // The level was checked when the statement was read: only a transaction can refuse it.
    const TxStatus refused = tx_set_process_isolation(*given.isolation);
    if (refused == tx_refusal(msg::tx_isolation_in_transaction)) warning(msg::tx_isolation_in_transaction);
  }
  auto set_bit = [&](std::uint32_t bit, int on) {
    settings.option_word = on ? settings.option_word | bit : settings.option_word & ~bit;
  };
  if (given.one_nf) set_bit(sql_option_bit::one_nf, *given.one_nf);
  if (given.empty_null) set_bit(sql_option_bit::empty_null, *given.empty_null);
  if (given.lock_wait) settings.lock_wait = *given.lock_wait;
  if (given.optimscan) settings.optimscan = *given.optimscan != 0;
  if (given.joinbuf) JOINBUF_MAX = *given.joinbuf;
  if (given.selbuf) SELBUF_MAX = *given.selbuf;
  warning(msg::sql_settings_shown, tx_process_isolation(),
          on_off(settings.option_word & sql_option_bit::one_nf),
          on_off(settings.option_word & sql_option_bit::empty_null), settings.lock_wait, JOINBUF_MAX,
          on_off(settings.optimscan), SELBUF_MAX);

  if (given.voc_cache) {
    settings.voc_cache = *given.voc_cache != 0;
    if (files) files->voc_cache(settings.voc_cache, JOINBUF_MAX);
  }
  if (given.extended_numbers) {
    settings.extended_precision = *given.extended_numbers;
    settings.extended_numbers = *given.extended_numbers > 15;
  }
  warning(msg::sql_settings_voc_shown, on_off(settings.voc_cache), settings.extended_precision);

  // Traces. A ring that exists is written out or shown, then released, by any SET SQL.
  if (!TRACEexists() && !given.trace_array && !TRACElock && !TRACEoptimscan && !TRACEserver) return;
  if (TRACEexists()) {
    if (TRACElog) {
      TRACEentry();  // writes the record filled last
      std::fclose(TRACElog);
      TRACElog = nullptr;
    } else if (given.squawk) {
      TRACEdump();
    }
    TRACEfree();
  }
  if (given.trace_array) TRACEarraymax = *given.trace_array;
  if (given.trace_optimscan) TRACEoptimscan = *given.trace_optimscan;
  if (given.trace_locks) TRACElock = *given.trace_locks;
  if (given.trace_server) TRACEserver = *given.trace_server;
  const bool tracing = TRACElock || TRACEoptimscan || TRACEserver;
  if (!tracing) return;
  if (given.trace_file) TRACElog = std::fopen(given.trace_file->c_str(), "w+");
  if (TRACElog) {
    warning(msg::sql_trace_file_shown, *given.trace_file, on_off(TRACElock), on_off(TRACEoptimscan));
  } else {
    if (given.trace_file) warning(msg::sql_trace_file_unopened, *given.trace_file, std::strerror(errno));
    warning(msg::sql_trace_ring_shown, TRACEarraymax, on_off(TRACElock), on_off(TRACEoptimscan));
  }
  warning(msg::sql_trace_server_shown, on_off(TRACEserver));
}

SqlPendingSettings& pending(QueryParse& q) { return sql_parse_state(q).settings; }

/// The view's name. The dictionary names D, DICT, DICT.DICT and DICT.PICK switch the
/// dictionary mode of the SQL option word and stop the statement; every other name compiles.
int create_view(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  statement.stmt()->kind = query_stmt_kind::create_view;
  parse.lexer.query_lex();
  SqlParseState& sql = sql_parse_state(parse);
  sql.view_name = parse.lexer.lex_word;
  std::string name = sql.view_name;
  if (!name.empty() && name.back() == ';') name.pop_back();
  std::uint32_t& word = sql_settings().option_word;
  bool dictionary_switch = true;
  if (name == "DICT.DICT") {
    word |= sql_option_bit::one_nf;
  } else if (name == "DICT.PICK") {
    word &= ~sql_option_bit::one_nf;
  } else if (name == "DICT") {
    word |= sql_option_bit::empty_null;
  } else if (name == "D") {
    word &= ~sql_option_bit::empty_null;
  } else {
    dictionary_switch = false;
  }
  if (dictionary_switch)
    fatal(msg::sql_view_name_dictionary, (word & sql_option_bit::one_nf) ? 1 : 0,
          (word & sql_option_bit::empty_null) ? 1 : 0);
  parse.lexer.query_sql_mode = true;
  return 0;
}

}  // namespace

int sql_set_sql_start(QueryParse& parse, const RuleCall&) {
  QueryStatement& statement = sql_statement_of(parse);
  statement.stmt()->kind = query_stmt_kind::set_sql;
  sql_parse_state(parse).settings = SqlPendingSettings{};
  parse.lexer.hints.table_context = false;
  parse.lexer.query_sql_mode = true;
  statement.stmt()->text = parse.lexer.statement;
  return 0;
}

int sql_set_sql_apply(QueryParse& parse, const RuleCall&) {
  apply_settings(sql_parse_state(parse).settings, parse.files);
  return 1;  // nothing is left to run
}

// Each setting is recorded; one out of range ends the statement unapplied.

int sql_set_isolation(QueryParse& q, const RuleCall&) {
  const int n = sql_word_number(q);
  if (n < 0 || n > 4) return warning(msg::sql_bad_isolation, n), 1;
  pending(q).isolation = n;
  return 0;
}

int sql_set_extended_numbers(QueryParse& q, const RuleCall&) {
  const int n = sql_word_number(q);
  if (n < 15 || n > 57) return warning(msg::sql_bad_extended_numbers, n), 1;
  pending(q).extended_numbers = n;
  return 0;
}

int sql_set_one_nf_on(QueryParse& q, const RuleCall&) { return pending(q).one_nf = 1, 0; }
int sql_set_one_nf_off(QueryParse& q, const RuleCall&) { return pending(q).one_nf = 0, 0; }
int sql_set_empty_null_on(QueryParse& q, const RuleCall&) { return pending(q).empty_null = 1, 0; }
int sql_set_empty_null_off(QueryParse& q, const RuleCall&) { return pending(q).empty_null = 0, 0; }

int sql_set_lock_wait(QueryParse& q, const RuleCall&) {
  const int n = sql_word_number(q);
  if (n < 1) return warning(msg::sql_bad_lock_wait, n), 1;
  pending(q).lock_wait = n;
  return 0;
}

int sql_set_selbuf(QueryParse& q, const RuleCall&) { return pending(q).selbuf = sql_word_number(q), 0; }

int sql_set_joinbuf(QueryParse& q, const RuleCall&) {
  const int n = sql_word_number(q);
  if (n < 0 || n > 32363) return warning(msg::sql_bad_joinbuf, n), 1;
  pending(q).joinbuf = n;
  return 0;
}

namespace {

// After TRACEARRAY, OPTIMSCAN names the optimiser's trace, not the optimiser's scan.
int optimscan(QueryParse& q, bool on) {
  SqlPendingSettings& given = pending(q);
  (given.trace_array ? given.trace_optimscan : given.optimscan) = on;
  return 0;
}

// LOCKS ON (1) and LOCKS VALUES ON (2) count only after TRACEARRAY.
int trace_locks(QueryParse& q, int level) {
  SqlPendingSettings& given = pending(q);
  if (given.trace_array) given.trace_locks = level;
  return 0;
}

}  // namespace

int sql_set_optimscan_on(QueryParse& q, const RuleCall&) { return optimscan(q, true); }
int sql_set_optimscan_off(QueryParse& q, const RuleCall&) { return optimscan(q, false); }

int sql_set_trace_array(QueryParse& q, const RuleCall&) {
  const int n = sql_word_number(q);
  pending(q).trace_array = n == 0 ? TRACEarraymax : n;
  return 0;
}

int sql_set_trace_file(QueryParse& q, const RuleCall&) {
  SqlPendingSettings& given = pending(q);
  given.trace_array = 2;
  given.trace_file = q.lexer.lex_word;
  return 0;
}

int sql_set_trace_locks_off(QueryParse& q, const RuleCall&) { return pending(q).trace_locks = 0, 0; }
int sql_set_trace_locks_on(QueryParse& q, const RuleCall&) { return trace_locks(q, 1); }
int sql_set_trace_lock_values_on(QueryParse& q, const RuleCall&) { return trace_locks(q, 2); }
int sql_set_trace_server_off(QueryParse& q, const RuleCall&) { return pending(q).trace_server = 0, 0; }

int sql_set_trace_server_on(QueryParse& q, const RuleCall&) {
  SqlPendingSettings& given = pending(q);
  if (given.trace_array) given.trace_server = 1;
  return 0;
}

int sql_set_voc_cache_on(QueryParse& q, const RuleCall&) { return pending(q).voc_cache = 1, 0; }
int sql_set_voc_cache_off(QueryParse& q, const RuleCall&) { return pending(q).voc_cache = 0, 0; }
int sql_set_sql_squawk(QueryParse& q, const RuleCall&) { return pending(q).squawk = true, 0; }

int sql_create_view(QueryParse& q, const RuleCall&) { return create_view(q); }

int sql_view_into(QueryParse& parse, const RuleCall&) {
  parse.lexer.query_lex();
  sql_parse_state(parse).view_into_name = parse.lexer.lex_word;
  parse.lexer.hints.table_context = true;
  return 0;
}

}  // namespace kestrune
