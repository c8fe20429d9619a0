// Report layout options shared by retrieval sentences and SQL queries, the statement options of
// SQL queries, and the XML output clause.

#include <optional>

#include "base/fatal.h"
#include "base/msg.h"
#include "query/parse/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"

namespace kestrune {

namespace {

using namespace retrieval;

// 1 after warning 930177 when the statement holds a UNION.
int not_in_union(QueryParse& q) {
  if (!q.lexer.hints.union_echo) return 0;
  warning(msg::query_union_option);
  return 1;
}

// 1 after warning 930142 in a statement prepared with parameter markers.
int not_in_cursor(QueryParse& q) {
  if (!cursor_statement(q)) return 0;
  warning(msg::query_cursor_report_option, echo_text(q));
  return 1;
}

void once(stmt_block& st, std::uint32_t option, const Message& repeated) {
  if (st.options & option)
    warning(repeated);
  else
    st.options |= option;
}

void column_spacing(stmt_block& st, int spacing) {
  if (st.column_spacing_given) {
    warning(msg::query_col_spaces_repeated);
    return;
  }
  st.column_spacing_given = true;
  st.column_spacing = static_cast<std::int16_t>(spacing);
}

bool lists(query_stmt_kind kind) { return kind == query_stmt_kind::sort || kind == query_stmt_kind::list; }

int xml_output(QueryParse& q, bool sql_form) {
  stmt_block& st = stmt(q);
  if (sql_form) st.options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  if (!lists(st.kind)) {
    warning(msg::query_xml_not_listing);
    return 1;
  }
  building(q).xml_options |= xml_option::output;
  if (!sql_form) st.options |= stmt_option::page_heading_off | stmt_option::column_headings_off;
  return 0;
}

// DET.SUPP: only the break lines are printed, and a leading key column goes with the details.
int detail_suppressed(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (const int end = not_in_union(q)) return end;
  if (const int end = not_in_cursor(q)) return end;
  if (st.options & stmt_option::detail_suppressed) {
    warning(msg::query_det_sup_repeated);
    return 0;
  }
  if ((st.options & stmt_option::key_columns_first) && !pick_syntax(q)) st.modes.id_suppressed = true;
  st.options |= stmt_option::detail_suppressed;
  return 0;
}

int footing(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (const int end = not_in_cursor(q)) return end;
  if (st.options & stmt_option::footing_given) {
    warning(msg::query_footing_repeated);
    return 0;
  }
  st.options |= stmt_option::footing_given;
  st.footing = q.lexer.lex_word;
  return 0;
}

// HEADER DEFAULT: the page heading of a report, which SQL leaves off unless asked.
int default_heading(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (const int end = not_in_cursor(q)) return end;
  if (!q.statement->sql) {
    warning(msg::query_default_heading_refused);
    return 0;
  }
  st.options &= ~stmt_option::page_heading_off;
  st.modes.heading_given = true;
  return 0;
}

int report_margin(QueryParse& q) {
  stmt_block& st = stmt(q);
  if (const int end = not_in_cursor(q)) return end;
  if (st.margin_given) {
    warning(msg::query_margin_repeated);
    return 0;
  }
  const int margin = q.lexer.lex_number;
  if (margin < 0) {
    warning(msg::query_margin_negative, margin);
    return 1;
  }
  st.margin_given = true;
  st.margin = static_cast<std::int16_t>(margin);
  return 0;
}

// A layout switch of a report, given once; a cursor prints no report.
int report_switch_once(QueryParse& q, std::uint32_t option, const Message& repeated) {
  if (const int end = not_in_cursor(q)) return end;
  once(stmt(q), option, repeated);
  return 0;
}

// Options of the whole statement: SAMPLE, FIRST, EXPLAIN, NOOPTIMIZE, LPTR, GRAND TOTAL, XML.
std::optional<int> statement_option(QueryParse& q, const RuleCall& call) {
  stmt_block& st = stmt(q);
  const int r = call.rule;
  switch (r) {
    case 254:
    case 255:
    case 256:
      if (const int end = not_in_union(q)) return end;
      sample_interval(q, r == 254 ? 10 : q.lexer.lex_number);
      return 0;
    case 257:
    case 258:
      if (const int end = not_in_union(q)) return end;
      first_limit(q, r == 257 ? 10 : q.lexer.lex_number);
      return 0;
    case 259:
    case 260:
      if (const int end = not_in_union(q)) return end;
      st.options |= stmt_option::explain;
      if (r == 260) q.files->data_add(q.state.saved_lexeme.text);
      return 0;
    case 261:
    case 262: st.options |= stmt_option::no_optimize; return 0;
    case 263: return print_channel(q, false, 0);
    case 264: return print_channel(q, true, q.lexer.lex_number);
    case 265:
    case 266:
      if (const int end = not_in_union(q)) return end;
      if (const int end = not_in_cursor(q)) return end;
      grand_total_text(q);
      return 0;
    case 267:
      if (const int end = not_in_union(q)) return end;
      return xml_output(q, true);
    default: return std::nullopt;
  }
}

// The page and column layout of the report.
std::optional<int> page_option(QueryParse& q, const RuleCall& call) {
  stmt_block& st = stmt(q);
  const int r = call.rule;
  switch (r) {
    case 646:
    case 648: return report_switch_once(q, stmt_option::column_headings_off, msg::query_col_sup_repeated);
    case 647: st.options |= stmt_option::auxport; return 0;
    case 649:
    case 650: return report_switch_once(q, stmt_option::double_space, msg::query_double_space_repeated);
    case 651: return report_switch_once(q, stmt_option::no_page, msg::query_no_page_repeated);
    case 652: return report_switch_once(q, stmt_option::vertical, msg::query_vertical_repeated);
    case 653: column_spacing(st, 1); return 0;
    case 654:
    case 655:
    case 656:
      if (const int end = not_in_cursor(q)) return end;
      column_spacing(st, r == 654 ? 1 : q.lexer.lex_number);
      return 0;
    case 657:
    case 658:
      if (const int end = not_in_cursor(q)) return end;
      st.summary_suppressed = true;
      return 0;
    case 659:
    case 660: return detail_suppressed(q);
    case 661: return footing(q);
    case 662:
      if (const int end = not_in_cursor(q)) return end;
      heading(q);
      return 0;
    case 663: return default_heading(q);
    case 664: st.options |= stmt_option::force; return 0;
    case 665: st.form_feed = true; return 0;
    case 666: return report_margin(q);
    case 667: st.no_warnings = true; return 0;
    default: return std::nullopt;
  }
}

// What the XML output holds: a DTD or a schema (the later one given wins), elements, and the
// names of its mapping, file and style sheet.
std::optional<int> xml_sub_option(QueryParse& q, const RuleCall& call) {
  query_block& block = building(q);
  const int r = call.rule;
  switch (r) {
    case 676: return xml_output(q, false);
    case 678:
      if (block.xml_options & xml_option::schema) {
        block.xml_options &= ~xml_option::schema;
        warning(msg::query_xml_schema_dropped);
      }
      block.xml_options |= xml_option::dtd;
      return 0;
    case 679: block.xml_options |= xml_option::elements; return 0;
    case 680:
    case 681:
      if (block.xml_options & xml_option::dtd) {
        warning(msg::query_xml_dtd_dropped);
        block.xml_options &= ~xml_option::dtd;
      }
      block.xml_options |= xml_option::schema;
      if (r == 681) block.xml_options |= xml_option::schema_only;
      return 0;
    case 682:
      block.xml_options |= xml_option::mapping_named;
      block.mapping_name = q.lexer.lex_word;
      return 0;
    case 683:
      block.xml_options |= xml_option::file_named;
      block.xml_file_name = q.lexer.lex_word;
      return 0;
    case 684:
      block.xml_options |= xml_option::xsl_named;
      block.xsl_name = q.lexer.lex_word;
      return 0;
    default: return std::nullopt;
  }
}
}  // namespace

int report_layout_action(QueryParse& q, const RuleCall& call) {
  if (const std::optional<int> done = statement_option(q, call)) return *done;
  if (const std::optional<int> done = page_option(q, call)) return *done;
  if (const std::optional<int> done = xml_sub_option(q, call)) return *done;
  warning(msg::query_parse_unprepared);
  return 1;
}

}  // namespace kestrune
