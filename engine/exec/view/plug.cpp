// The views plugged into the query front end.

#include "exec/view/view.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

void plug_views() { set_view_table_rights(&sql_check_privilege); }

}  // namespace kestrune
