#pragma once
// The actions of the retrieval language's rule groups, and of the field-name, report-layout and
// block-marker rules that SQL shares. Each takes one reduction and returns 0 to go on, or the
// code that ends the parse after its message.

#include <memory>

#include "query/model/block.h"
#include "query/parse/rule_call.h"

namespace kestrune {

struct QueryParse;

// Verbs, and the file clause.
int retrieval_tape_dump(QueryParse& q, const RuleCall& call);
int retrieval_tape_load(QueryParse& q, const RuleCall& call);
int retrieval_sorted_reformat(QueryParse& q, const RuleCall& call);
int retrieval_reformat(QueryParse& q, const RuleCall& call);
int retrieval_sum(QueryParse& q, const RuleCall& call);
int retrieval_stat(QueryParse& q, const RuleCall& call);
int retrieval_count(QueryParse& q, const RuleCall& call);
int retrieval_sorted_select(QueryParse& q, const RuleCall& call);
int retrieval_search(QueryParse& q, const RuleCall& call);
int retrieval_select(QueryParse& q, const RuleCall& call);
int retrieval_sort(QueryParse& q, const RuleCall& call);
int retrieval_list(QueryParse& q, const RuleCall& call);
int retrieval_sort_label(QueryParse& q, const RuleCall& call);
int retrieval_list_label(QueryParse& q, const RuleCall& call);
int retrieval_checksum(QueryParse& q, const RuleCall& call);
int retrieval_sort_item(QueryParse& q, const RuleCall& call);
int retrieval_list_item(QueryParse& q, const RuleCall& call);
int retrieval_dictionary_file(QueryParse& q, const RuleCall& call);
int retrieval_file(QueryParse& q, const RuleCall& call);
int retrieval_xmldata_file(QueryParse& q, const RuleCall& call);
int retrieval_xmldata_dictionary(QueryParse& q, const RuleCall& call);
// Sentence options: sort keys, output columns with their report functions, SAVING, record ids,
// list, tape and print-channel options. "pick" names the forms read in PICK syntax.
int retrieval_sort_option(QueryParse& q, const RuleCall& call);
int retrieval_within(QueryParse& q, const RuleCall& call);
int retrieval_explain(QueryParse& q, const RuleCall& call);
int retrieval_no_optimize(QueryParse& q, const RuleCall& call);
int retrieval_force(QueryParse& q, const RuleCall& call);
int retrieval_squawk(QueryParse& q, const RuleCall& call);
int retrieval_all_match(QueryParse& q, const RuleCall& call);
int retrieval_no_match(QueryParse& q, const RuleCall& call);
int retrieval_explode(QueryParse& q, const RuleCall& call);
int retrieval_overwrite(QueryParse& q, const RuleCall& call);
int retrieval_field(QueryParse& q, const RuleCall& call);
int retrieval_field_qualified(QueryParse& q, const RuleCall& call);
int retrieval_field_pick(QueryParse& q, const RuleCall& call);
int retrieval_field_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_explicit_id(QueryParse& q, const RuleCall& call);
int retrieval_require(QueryParse& q, const RuleCall& call);
int retrieval_inquire(QueryParse& q, const RuleCall& call);
int retrieval_no_select(QueryParse& q, const RuleCall& call);
int retrieval_explain_answer(QueryParse& q, const RuleCall& call);
int retrieval_within_id(QueryParse& q, const RuleCall& call);
int retrieval_tape_id_only(QueryParse& q, const RuleCall& call);
int retrieval_tape_id_suppressed(QueryParse& q, const RuleCall& call);
int retrieval_reformat_field(QueryParse& q, const RuleCall& call);
int retrieval_id_only(QueryParse& q, const RuleCall& call);
int retrieval_id_suppressed(QueryParse& q, const RuleCall& call);
int retrieval_tape_heading(QueryParse& q, const RuleCall& call);
int retrieval_heading_suppressed(QueryParse& q, const RuleCall& call);
int retrieval_label_reality(QueryParse& q, const RuleCall& call);
int retrieval_label_pick(QueryParse& q, const RuleCall& call);
int retrieval_label_information(QueryParse& q, const RuleCall& call);
int retrieval_tape_no_page(QueryParse& q, const RuleCall& call);
int retrieval_no_split(QueryParse& q, const RuleCall& call);
int retrieval_tape_unit(QueryParse& q, const RuleCall& call);
int retrieval_tape_unit_given(QueryParse& q, const RuleCall& call);
int retrieval_block_size(QueryParse& q, const RuleCall& call);
int retrieval_block_size_given(QueryParse& q, const RuleCall& call);
int retrieval_printer(QueryParse& q, const RuleCall& call);
int retrieval_printer_channel(QueryParse& q, const RuleCall& call);
int retrieval_by(QueryParse& q, const RuleCall& call);
int retrieval_by_qualified(QueryParse& q, const RuleCall& call);
int retrieval_by_descending(QueryParse& q, const RuleCall& call);
int retrieval_by_descending_qualified(QueryParse& q, const RuleCall& call);
int retrieval_by_exploded(QueryParse& q, const RuleCall& call);
int retrieval_by_exploded_qualified(QueryParse& q, const RuleCall& call);
int retrieval_by_exploded_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_by_exploded_descending(QueryParse& q, const RuleCall& call);
int retrieval_by_exploded_descending_qualified(QueryParse& q, const RuleCall& call);
int retrieval_by_exploded_descending_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_average(QueryParse& q, const RuleCall& call);
int retrieval_average_qualified(QueryParse& q, const RuleCall& call);
int retrieval_average_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_average_qualified_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_enum(QueryParse& q, const RuleCall& call);
int retrieval_enum_qualified(QueryParse& q, const RuleCall& call);
int retrieval_enum_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_enum_qualified_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_max(QueryParse& q, const RuleCall& call);
int retrieval_max_qualified(QueryParse& q, const RuleCall& call);
int retrieval_max_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_max_qualified_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_min(QueryParse& q, const RuleCall& call);
int retrieval_min_qualified(QueryParse& q, const RuleCall& call);
int retrieval_min_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_min_qualified_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_transport(QueryParse& q, const RuleCall& call);
int retrieval_transport_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_on(QueryParse& q, const RuleCall& call);
int retrieval_break_on_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_on_pick(QueryParse& q, const RuleCall& call);
int retrieval_break_on_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_on_text(QueryParse& q, const RuleCall& call);
int retrieval_break_on_text_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_on_pick_text(QueryParse& q, const RuleCall& call);
int retrieval_break_on_pick_text_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_pick(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_text(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_text_qualified(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_pick_text(QueryParse& q, const RuleCall& call);
int retrieval_break_suppress_pick_text_qualified(QueryParse& q, const RuleCall& call);
int retrieval_calc(QueryParse& q, const RuleCall& call);
int retrieval_calc_qualified(QueryParse& q, const RuleCall& call);
int retrieval_percent(QueryParse& q, const RuleCall& call);
int retrieval_percent_qualified(QueryParse& q, const RuleCall& call);
int retrieval_percent_places(QueryParse& q, const RuleCall& call);
int retrieval_percent_places_qualified(QueryParse& q, const RuleCall& call);
int retrieval_total(QueryParse& q, const RuleCall& call);
int retrieval_total_qualified(QueryParse& q, const RuleCall& call);
int retrieval_total_pick(QueryParse& q, const RuleCall& call);
int retrieval_total_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_grand_total(QueryParse& q, const RuleCall& call);
int retrieval_saving(QueryParse& q, const RuleCall& call);
int retrieval_saving_qualified(QueryParse& q, const RuleCall& call);
int retrieval_saving_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_saving_qualified_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_saving_unique(QueryParse& q, const RuleCall& call);
int retrieval_saving_unique_qualified(QueryParse& q, const RuleCall& call);
int retrieval_saving_unique_no_nulls(QueryParse& q, const RuleCall& call);
int retrieval_saving_unique_qualified_no_nulls(QueryParse& q, const RuleCall& call);
// Selection: phrases without WITH, WITH and WHEN and their conditions, comparisons, FIRST,
// SAMPLE, the select lists read and filled, and the use of indexes.
int retrieval_phrase(QueryParse& q, const RuleCall& call);
int retrieval_and_phrase(QueryParse& q, const RuleCall& call);
int retrieval_or_phrase(QueryParse& q, const RuleCall& call);
int retrieval_with(QueryParse& q, const RuleCall& call);
int retrieval_and_with(QueryParse& q, const RuleCall& call);
int retrieval_or_with(QueryParse& q, const RuleCall& call);
int retrieval_when(QueryParse& q, const RuleCall& call);
int retrieval_and_when(QueryParse& q, const RuleCall& call);
int retrieval_or_when(QueryParse& q, const RuleCall& call);
int retrieval_first(QueryParse& q, const RuleCall& call);
int retrieval_first_given(QueryParse& q, const RuleCall& call);
int retrieval_sample(QueryParse& q, const RuleCall& call);
int retrieval_sample_given(QueryParse& q, const RuleCall& call);
int retrieval_to_list(QueryParse& q, const RuleCall& call);
int retrieval_from_list(QueryParse& q, const RuleCall& call);
int retrieval_no_index(QueryParse& q, const RuleCall& call);
int retrieval_require_index(QueryParse& q, const RuleCall& call);
int retrieval_every(QueryParse& q, const RuleCall& call);
int retrieval_with_every_condition(QueryParse& q, const RuleCall& call);
int retrieval_with_not_every_condition(QueryParse& q, const RuleCall& call);
int retrieval_with_condition(QueryParse& q, const RuleCall& call);
int retrieval_with_not_condition(QueryParse& q, const RuleCall& call);
int retrieval_when_every_condition(QueryParse& q, const RuleCall& call);
int retrieval_when_not_every_condition(QueryParse& q, const RuleCall& call);
int retrieval_when_condition(QueryParse& q, const RuleCall& call);
int retrieval_when_not_condition(QueryParse& q, const RuleCall& call);
int retrieval_phrases_and(QueryParse& q, const RuleCall& call);
int retrieval_phrases_or(QueryParse& q, const RuleCall& call);
int retrieval_phrases_first(QueryParse& q, const RuleCall& call);
int retrieval_conditions_and(QueryParse& q, const RuleCall& call);
int retrieval_conditions_or(QueryParse& q, const RuleCall& call);
int retrieval_conditions_or_value(QueryParse& q, const RuleCall& call);
int retrieval_conditions_first(QueryParse& q, const RuleCall& call);
int retrieval_comparison(QueryParse& q, const RuleCall& call);
int retrieval_not_empty(QueryParse& q, const RuleCall& call);
int retrieval_not_empty_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_not_empty_qualified(QueryParse& q, const RuleCall& call);
int retrieval_further_value(QueryParse& q, const RuleCall& call);
int retrieval_further_comparison(QueryParse& q, const RuleCall& call);
int retrieval_is_null(QueryParse& q, const RuleCall& call);
int retrieval_is_null_qualified(QueryParse& q, const RuleCall& call);
int retrieval_is_null_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_not_null(QueryParse& q, const RuleCall& call);
int retrieval_not_null_qualified(QueryParse& q, const RuleCall& call);
int retrieval_not_null_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_value(QueryParse& q, const RuleCall& call);
int retrieval_compare_value_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_value_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_equals_value(QueryParse& q, const RuleCall& call);
int retrieval_equals_value_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_second_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_both_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_pick(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_pick_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_pick_second_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_fields_pick_both_qualified(QueryParse& q, const RuleCall& call);
int retrieval_compare_current_value(QueryParse& q, const RuleCall& call);
int retrieval_compare_second_field(QueryParse& q, const RuleCall& call);
int retrieval_compare_second_field_qualified(QueryParse& q, const RuleCall& call);
int retrieval_said(QueryParse& q, const RuleCall& call);
int retrieval_like(QueryParse& q, const RuleCall& call);
int retrieval_unlike(QueryParse& q, const RuleCall& call);
int retrieval_greater(QueryParse& q, const RuleCall& call);
int retrieval_equal(QueryParse& q, const RuleCall& call);
int retrieval_greater_equal(QueryParse& q, const RuleCall& call);
int retrieval_less(QueryParse& q, const RuleCall& call);
int retrieval_not_equal(QueryParse& q, const RuleCall& call);
int retrieval_less_equal(QueryParse& q, const RuleCall& call);
// Field names (the field of a clause, and the second field of a comparison) and their
// qualifier lists; a qualifier's value is its keyword.
int field_name(QueryParse& q, const RuleCall& call);
int field_as_name(QueryParse& q, const RuleCall& call);
int field_eval_literal(QueryParse& q, const RuleCall& call);
int field_eval_text(QueryParse& q, const RuleCall& call);
int second_field_name(QueryParse& q, const RuleCall& call);
int second_field_eval(QueryParse& q, const RuleCall& call);
int qualifier_list_start(QueryParse& q, const RuleCall& call);
int qualifier_list_next(QueryParse& q, const RuleCall& call);
int second_qualifier_list_start(QueryParse& q, const RuleCall& call);
int second_qualifier_list_next(QueryParse& q, const RuleCall& call);
int qualifier_as(QueryParse& q, const RuleCall& call);
int qualifier_assoc(QueryParse& q, const RuleCall& call);
int qualifier_assoc_with(QueryParse& q, const RuleCall& call);
int qualifier_multivalued(QueryParse& q, const RuleCall& call);
int qualifier_singlevalued(QueryParse& q, const RuleCall& call);
int qualifier_display_like_alias(QueryParse& q, const RuleCall& call);
// The options of a whole SQL statement, the report's layout (retrieval and SQL) and the XML
// output clause.
int sql_option_sample(QueryParse& q, const RuleCall& call);
int sql_option_sample_given(QueryParse& q, const RuleCall& call);
int sql_option_first(QueryParse& q, const RuleCall& call);
int sql_option_first_given(QueryParse& q, const RuleCall& call);
int sql_option_explain(QueryParse& q, const RuleCall& call);
int sql_option_explain_answer(QueryParse& q, const RuleCall& call);
int sql_option_no_optimize(QueryParse& q, const RuleCall& call);
int sql_option_printer(QueryParse& q, const RuleCall& call);
int sql_option_printer_channel(QueryParse& q, const RuleCall& call);
int sql_option_grand_total(QueryParse& q, const RuleCall& call);
int sql_option_xml(QueryParse& q, const RuleCall& call);
int report_column_headings_off(QueryParse& q, const RuleCall& call);
int report_auxiliary_printer(QueryParse& q, const RuleCall& call);
int report_double_space(QueryParse& q, const RuleCall& call);
int report_no_page(QueryParse& q, const RuleCall& call);
int report_vertical(QueryParse& q, const RuleCall& call);
int report_col_spaces(QueryParse& q, const RuleCall& call);
int report_column_spaces(QueryParse& q, const RuleCall& call);
int report_column_spaces_given(QueryParse& q, const RuleCall& call);
int report_count_suppressed(QueryParse& q, const RuleCall& call);
int report_detail_suppressed(QueryParse& q, const RuleCall& call);
int report_footing(QueryParse& q, const RuleCall& call);
int report_heading(QueryParse& q, const RuleCall& call);
int report_default_heading(QueryParse& q, const RuleCall& call);
int report_force(QueryParse& q, const RuleCall& call);
int report_form_feed(QueryParse& q, const RuleCall& call);
int report_margin(QueryParse& q, const RuleCall& call);
int report_no_warnings(QueryParse& q, const RuleCall& call);
int xml_output(QueryParse& q, const RuleCall& call);
int xml_with_dtd(QueryParse& q, const RuleCall& call);
int xml_elements(QueryParse& q, const RuleCall& call);
int xml_with_schema(QueryParse& q, const RuleCall& call);
int xml_schema_only(QueryParse& q, const RuleCall& call);
int xml_mapping_name(QueryParse& q, const RuleCall& call);
int xml_to_file(QueryParse& q, const RuleCall& call);
int xml_style_sheet(QueryParse& q, const RuleCall& call);
// What the marker rules do to the block under construction: the check of set functions
// against plain columns, the start of an output column, of a selection phrase and of GROUP BY.
int block_check_set_functions(QueryParse& q);
int block_output_column_start(QueryParse& q);
int block_selection_start(QueryParse& q);
int block_group_by_start(QueryParse& q);

/// Whether the output columns of `block` may stand together: set functions beside plain columns
/// (or plain columns under HAVING) need GROUP BY. A block of set functions alone is marked to
/// give one row. False after warning 950028.
bool select_check_set_functions(query_block& block);

namespace retrieval {

// What the actions share.
QueryStatement& statement(QueryParse& q);
query_block& top(QueryParse& q);
stmt_block& stmt(QueryParse& q);
query_block& building(QueryParse& q);
table_ref* first_table(QueryParse& q);
/// The field reference a field-name rule's value names; null when the value is none.
std::shared_ptr<field_ref> field_of(QueryParse& q, const ParseValue& value);
/// The value that names `ref`.
ParseValue field_value(QueryParse& q, std::shared_ptr<field_ref> ref);
/// The qualifier list a list rule's value names; null for none or a refused list (-1).
ColumnClause* qualifiers_of(QueryParse& q, const ParseValue& value);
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
