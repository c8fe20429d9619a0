#pragma once
// The actions of the retrieval language's rule groups, and of the field-name, report-layout and
// block-marker rules that SQL shares. Each takes one reduction and returns 0 to go on, or the
// code that ends the parse after its message.

#include <memory>

#include "query/model/block.h"
#include "query/parse/rule_groups.h"

namespace kestrune {

struct QueryParse;

int retrieval_sentence_action(QueryParse& q, const RuleCall& call);
int retrieval_option_action(QueryParse& q, const RuleCall& call);
int retrieval_selection_action(QueryParse& q, const RuleCall& call);
int field_qualifier_action(QueryParse& q, const RuleCall& call);
int report_layout_action(QueryParse& q, const RuleCall& call);
int block_marker_action(QueryParse& q, const RuleCall& call);

/// Whether the output columns of `block` may stand together: set functions beside plain columns
/// (or plain columns under HAVING) need GROUP BY. A block of set functions alone is marked to
/// give one row. False after warning 950028.
bool select_check_set_functions(query_block& block);

namespace retrieval {

// What the actions share.
query_statement& statement(QueryParse& q);
query_block& top(QueryParse& q);
stmt_block& stmt(QueryParse& q);
query_block& building(QueryParse& q);
table_ref* first_table(QueryParse& q);
/// The field reference a field-name rule's value names; null when the value is none.
std::shared_ptr<field_ref> field_of(QueryParse& q, const ParseValue& value);
/// The value that names `ref`.
ParseValue field_value(QueryParse& q, std::shared_ptr<field_ref> ref);
/// The qualifier list a list rule's value names; null for none or a refused list (-1).
column_clause* qualifiers_of(QueryParse& q, const ParseValue& value);
/// True for the failure value -1 of a qualifier list.
inline bool failed(const ParseValue& value) { return value.code_or(0) == -1; }
/// True when the top block belongs to a cursor statement of the SQL server layer.
bool cursor_statement(QueryParse& q);
/// The echo text of the statement so far.
std::string echo_text(QueryParse& q);
/// The PICK-syntax switch of the verb.
bool pick_syntax(QueryParse& q);
/// FIRST and SAMPLD, shared by the retrieval and SQL options.
void first_limit(QueryParse& q, int limit);
void sample_interval(QueryParse& q, int interval);
/// GRAND.TOTAL 'text' (retrieval and SQL): the grand-total text, the current word, kept with
/// the statement's break texts.
void grand_total_text(QueryParse& q);
/// The print channel of LPTR: 0 or the code that ends the parse.
int print_channel(QueryParse& q, bool numbered, int number);
/// The heading of HEADER 'text' (the current word), shared by tapes and reports.
void heading(QueryParse& q);
/// HDRSUP.
void heading_suppressed(QueryParse& q);

}  // namespace retrieval
}  // namespace kestrune
