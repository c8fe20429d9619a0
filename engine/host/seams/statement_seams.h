#pragma once
// Plugs what the language's I/O statements need of the command level into them.

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// The user's rights on an SQL table, as the language's statements and the embedding interface
/// meet them: a read (`access_kind::read`) needs SELECT, a write INSERT or UPDATE, a delete
/// DELETE. 0, or the number of the refusal, after its warning. An ordinary file passes.
int sql_rights_refusal(const FDESC& file, STR key, int operation);

void plug_statement_seams();
void unplug_statement_seams();

}  // namespace kestrune
