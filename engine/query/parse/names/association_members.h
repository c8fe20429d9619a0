#pragma once
// The member columns of an association: found in the table's SQL catalog area when it has
// columns, else in the dictionary through the association's phrase, and bound to the table.

#include <string>
#include <vector>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

class QueryFiles;

/// A catalog column as a dictionary record: D, its number, conversion, (no heading), format,
/// S or M, association.
std::string sica_column_to_dict_record(const sica_column& column);

/// The phrase naming the members of the association `name` of `table` ("PH", a field mark, the
/// names); empty after warning 950218, 950219, 950220 or 950221.
std::string assoc_member_phrase(QueryStatement& statement, QueryFiles& files, table_ref& table, STR name);

/// Binds the members the phrase names to the table, in `members`. False after warning 950214
/// or 950275.
bool assoc_member_bindings(QueryStatement& statement, QueryFiles& files, table_ref& table, STR name,
                           STR phrase, std::vector<column_binding*>& members);

/// Binds the members of every association group of `block`. 0, or -1 after a warning.
int assoc_restrictions_bind(QueryStatement& statement, QueryFiles& files, query_block& block);

/// Enters the association of a multivalued `binding` into the column restriction table of the
/// top block, unless it is there already or the binding's table is a table of its rows.
void query_column_register(query_block& top, column_binding* binding);
/// Registers the columns of the multivalued comparisons of `tree` outside NOT.
void query_tree_register(query_block& top, const query_node* tree);

/// The associations of a parsed SQL statement other than CREATE VIEW, before it runs: a statement that
/// changes rows through @ASSOC_ROW needs a table whose rows are not fixed by an association key (else warning
/// 950178), and every association group of the top block gets its member columns bound, after the
/// associations of its output columns, of an UPDATE's targets and of the multivalued comparisons of WHERE are
/// registered. 0, or -1 after a warning.
int sql_association_setup(QueryStatement& statement, QueryFiles& files);

}  // namespace kestrune
