#pragma once
// Preparing a cursor's statement: the statement is classified by its first word through the
// account's VOC and handed to the query executor to be parsed; its parameter markers then take
// SQL types and values, and the columns of its result are described.

#include <string>

#include "base/str.h"

namespace kestrune {

struct SQCURSOR;
struct query_column;

/// Statement classes of `sql_stmt_prepare`.
namespace statement_class {
inline constexpr int definition = 0, procedure = 1, query = 2, change = 3;
}

/// Runs a definition statement (ALTER, CREATE, DROP, GRANT, REVOKE) through its outside verb:
/// the statement text, the verb's program, its dispatch letter ('E' or 'U') and option letters.
/// 0 when it ran. The command level plugs it.
using SqlDefinitionRunner = int (*)(STR text, STR program, char dispatch, STR options);
void set_sql_definition_hook(SqlDefinitionRunner runner);
SqlDefinitionRunner sql_definition_hook();

/// Prepares `text` for `cursor` (in state "I"). `first_word` is the verb when the caller knows
/// it (empty: the text's first word, looked up in the VOC); `pick_syntax` is passed on to the
/// parser. `out_class` receives the statement class. 0; -1 when the first word is not in the
/// VOC (warning 20047, or 930178 for a CALL without a name); -2 when the statement is refused or
/// cannot be prepared, after its warning.
int sql_stmt_prepare(SQCURSOR& cursor, STR text, STR first_word, bool pick_syntax, int& out_class);

/// Binds `value` to marker `number`. 0, or -2 after warning 930102, 930146 or 930109.
int sql_bind_params(SQCURSOR& cursor, int number, STR value);

/// Gives marker `number` the client's SQL type and parameter kind. 0, or -2 after warning
/// 930102, 930163, 930164, 930186 or 950228.
int sql_define_param(SQCURSOR& cursor, int number, int sql_type, int kind);

/// The marker node of number `number` (-1: the first) in the tree under `node`, searching the
/// first operand before the next; null when there is none.
query_column* sql_find_param_marker(query_column* node, int number);

/// Builds the cursor's column descriptions from its query; `print_results` makes the single
/// column of captured procedure output instead. 0, or a message number.
int sql_describe_columns(SQCURSOR& cursor, bool print_results);

}  // namespace kestrune
