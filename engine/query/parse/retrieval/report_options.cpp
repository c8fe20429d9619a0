// Report layout options shared by retrieval sentences and SQL queries, the statement options of
// SQL queries, and the XML output clause.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "query/parse/parser/parser.h"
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

int xml_clause(QueryParse& q, bool sql_form) {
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

int margin(QueryParse& q) {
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

// The later of a DTD and a schema wins.
void xml_schema(query_block& block, bool only) {
  if (block.xml_options & xml_option::dtd) {
    warning(msg::query_xml_dtd_dropped);
    block.xml_options &= ~xml_option::dtd;
  }
  block.xml_options |= xml_option::schema;
  if (only) block.xml_options |= xml_option::schema_only;
}

int explain(QueryParse& q, bool answered) {
  if (const int end = not_in_union(q)) return end;
  stmt(q).options |= stmt_option::explain;
  if (answered) q.files->data_add(q.state.saved_lexeme.text);
  return 0;
}

int spacing_in_report(QueryParse& q, int spacing) {
  if (const int end = not_in_cursor(q)) return end;
  column_spacing(stmt(q), spacing);
  return 0;
}

}  // namespace

// Options of the whole SQL statement: SAMPLE, FIRST, EXPLAIN, NOOPTIMIZE, LPTR, GRAND TOTAL, XML.

int sql_option_sample(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_union(q)) return end;
  sample_interval(q, 10);
  return 0;
}

int sql_option_sample_given(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_union(q)) return end;
  sample_interval(q, q.lexer.lex_number);
  return 0;
}

int sql_option_first(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_union(q)) return end;
  first_limit(q, 10);
  return 0;
}

int sql_option_first_given(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_union(q)) return end;
  first_limit(q, q.lexer.lex_number);
  return 0;
}

int sql_option_explain(QueryParse& q, const RuleCall&) { return explain(q, false); }
int sql_option_explain_answer(QueryParse& q, const RuleCall&) { return explain(q, true); }

int sql_option_no_optimize(QueryParse& q, const RuleCall&) {
  stmt(q).options |= stmt_option::no_optimize;
  return 0;
}

int sql_option_printer(QueryParse& q, const RuleCall&) { return print_channel(q, false, 0); }
int sql_option_printer_channel(QueryParse& q, const RuleCall&) {
  return print_channel(q, true, q.lexer.lex_number);
}

int sql_option_grand_total(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_union(q)) return end;
  if (const int end = not_in_cursor(q)) return end;
  grand_total_text(q);
  return 0;
}

int sql_option_xml(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_union(q)) return end;
  return xml_clause(q, true);
}

// The page and column layout of the report.

int report_column_headings_off(QueryParse& q, const RuleCall&) {
  return report_switch_once(q, stmt_option::column_headings_off, msg::query_col_sup_repeated);
}

int report_auxiliary_printer(QueryParse& q, const RuleCall&) {
  stmt(q).options |= stmt_option::auxport;
  return 0;
}

int report_double_space(QueryParse& q, const RuleCall&) {
  return report_switch_once(q, stmt_option::double_space, msg::query_double_space_repeated);
}

int report_no_page(QueryParse& q, const RuleCall&) {
  return report_switch_once(q, stmt_option::no_page, msg::query_no_page_repeated);
}

int report_vertical(QueryParse& q, const RuleCall&) {
  return report_switch_once(q, stmt_option::vertical, msg::query_vertical_repeated);
}

int report_col_spaces(QueryParse& q, const RuleCall&) {
  column_spacing(stmt(q), 1);
  return 0;
}

int report_column_spaces(QueryParse& q, const RuleCall&) { return spacing_in_report(q, 1); }
int report_column_spaces_given(QueryParse& q, const RuleCall&) {
  return spacing_in_report(q, q.lexer.lex_number);
}

int report_count_suppressed(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_cursor(q)) return end;
  stmt(q).summary_suppressed = true;
  return 0;
}

int report_detail_suppressed(QueryParse& q, const RuleCall&) { return detail_suppressed(q); }
int report_footing(QueryParse& q, const RuleCall&) { return footing(q); }

int report_heading(QueryParse& q, const RuleCall&) {
  if (const int end = not_in_cursor(q)) return end;
  heading(q);
  return 0;
}

int report_default_heading(QueryParse& q, const RuleCall&) { return default_heading(q); }

int report_force(QueryParse& q, const RuleCall&) {
  stmt(q).options |= stmt_option::force;
  return 0;
}

int report_form_feed(QueryParse& q, const RuleCall&) {
  stmt(q).form_feed = true;
  return 0;
}

int report_margin(QueryParse& q, const RuleCall&) { return margin(q); }

int report_no_warnings(QueryParse& q, const RuleCall&) {
  stmt(q).no_warnings = true;
  return 0;
}

// What the XML output holds: a DTD or a schema, elements, and the names of its mapping, file
// and style sheet.

int xml_output(QueryParse& q, const RuleCall&) { return xml_clause(q, false); }

int xml_with_dtd(QueryParse& q, const RuleCall&) {
  query_block& block = building(q);
  if (block.xml_options & xml_option::schema) {
    block.xml_options &= ~xml_option::schema;
    warning(msg::query_xml_schema_dropped);
  }
  block.xml_options |= xml_option::dtd;
  return 0;
}

int xml_elements(QueryParse& q, const RuleCall&) {
  building(q).xml_options |= xml_option::elements;
  return 0;
}

int xml_with_schema(QueryParse& q, const RuleCall&) {
  xml_schema(building(q), false);
  return 0;
}

int xml_schema_only(QueryParse& q, const RuleCall&) {
  xml_schema(building(q), true);
  return 0;
}

int xml_mapping_name(QueryParse& q, const RuleCall&) {
  query_block& block = building(q);
  block.xml_options |= xml_option::mapping_named;
  block.mapping_name = q.lexer.lex_word;
  return 0;
}

int xml_to_file(QueryParse& q, const RuleCall&) {
  query_block& block = building(q);
  block.xml_options |= xml_option::file_named;
  block.xml_file_name = q.lexer.lex_word;
  return 0;
}

int xml_style_sheet(QueryParse& q, const RuleCall&) {
  query_block& block = building(q);
  block.xml_options |= xml_option::xsl_named;
  block.xsl_name = q.lexer.lex_word;
  return 0;
}

}  // namespace kestrune
