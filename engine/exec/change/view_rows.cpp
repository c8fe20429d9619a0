#include "exec/change/view_rows.h"

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {

namespace {

ViewRows* plugged = nullptr;

}  // namespace

void set_view_rows(ViewRows* rows) { plugged = rows; }
ViewRows* view_rows() { return plugged; }

ViewRows* plugged_view_rows() {
  if (!plugged) warning(msg::view_not_readable);
  return plugged;
}

}  // namespace kestrune
