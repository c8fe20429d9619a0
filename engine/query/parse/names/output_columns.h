#pragma once
// Output columns, sort keys, field references and default column lists of a block: what the
// field and column rules of the grammar build, and what the report writer, select-list output
// and sort read.

#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

class QueryFiles;

/// The report roles of a field column.
struct ColumnRoles {
  bool total = false;
  bool average = false;
  bool percent = false;
  int percent_places = 0;
  bool calc = false;
};

/// A field reference for `name` with its dictionary (or VOC) record, resolved in `table` of
/// `block`. Null after warning 950160 (when `warn`) for an item that the table's first-normal-
/// form or unnested view restriction does not accept.
std::shared_ptr<field_ref> field_ref_new(QueryStatement& statement, STR name, STR record, table_ref* table,
                                         query_block* block, bool from_voc, bool warn);

/// Makes a field column of the block under construction and appends it; it also becomes the
/// block's last output column.
column_spec* colspec_new(QueryStatement& statement, const field_ref& ref, const ColumnRoles& roles,
                         const ColumnClause* clause);

/// Adds a sort key on `ref` to the block under construction, or (`position` above 0) on its
/// `position`-th output column. 1 when that column does not exist, else 0.
int query_sort_key_add(QueryStatement& statement, const field_ref* ref, bool descending, bool association,
                       int position, const ColumnClause* clause);

/// Field 2 of a phrase record with its continuation lines ("_" at a field's end) joined and its
/// blanks squeezed.
std::string phrase_text_get(STR record);
/// The blank-separated words of a phrase's text, in order.
std::vector<std::string> phrase_words(STR words);
/// Leading and trailing blanks and tabs removed, inner runs made one blank; inside a quoted
/// word the blanks stay as they are.
std::string text_squeeze_blanks(STR text);

/// Where `phrase_expand` takes its words from.
enum class PhraseSource { dictionary_record, text, record };

/// The words of a phrase, inner phrases expanded: "PH", a field mark and the item names
/// separated by blanks; "" when `name` is not a phrase record. `add_id` puts "@ID" first.
std::string phrase_expand(QueryStatement& statement, QueryFiles& files, table_ref& table, STR name,
                          PhraseSource source, STR given, bool add_id);

/// The default output columns of the block under construction when the sentence names none:
/// the phrase "@SELECT", else "@" with the id, else "@KEY", else the "@ID" item alone; with
/// `id_only` just the "@ID" item (fatal 950023 when it is not an item). Returns the number of
/// columns made.
/// `only`, the table named by TABLE.*, lists that table's columns alone, without the USING list.
int query_default_columns(QueryStatement& statement, QueryFiles& files, bool id_only,
                          table_ref* only = nullptr);

/// The record key columns of the first table, from the phrase "@KEY" or the "@ID" item: as the
/// leading output columns (`output_mode`) or as the last sort keys.
void query_key_columns(QueryStatement& statement, QueryFiles& files, bool output_mode);

/// A column shown as its dictionary item lays it out: the item's format (an 'L' added, else
/// "10L", when the formatter refuses it) and width; a zero width is 10, and under the PICK-syntax
/// switch, or with a format that begins with 0, the column is hidden.
void dictionary_layout(const QueryStatement& statement, const dict_item_desc& desc, column_spec& shown);

/// The first table's dictionary record `id`: the statement's temporary items first, then the
/// dictionary file.
std::optional<std::string> dictionary_item(QueryFiles& files, table_ref& table, STR id);

}  // namespace kestrune
