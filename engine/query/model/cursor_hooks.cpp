#include "query/model/cursor_hooks.h"

namespace kestrune {

namespace {
sql_cursor_hooks* plugged = nullptr;
}

void set_sql_cursor_hooks(sql_cursor_hooks* hooks) { plugged = hooks; }
sql_cursor_hooks* cursor_hooks() { return plugged; }

}  // namespace kestrune
