#include "query/model/cursor_hooks.h"

namespace kestrune {

namespace {
SqlCursorHooks* plugged = nullptr;
}

void set_sql_cursor_hooks(SqlCursorHooks* hooks) { plugged = hooks; }
SqlCursorHooks* cursor_hooks() { return plugged; }

}  // namespace kestrune
