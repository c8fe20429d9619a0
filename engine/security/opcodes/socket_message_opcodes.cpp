// The built-in function getSocketErrorMessage: the text of a socket status, the statuses of
// secure connections among them.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "net/socket_status.h"
#include "security/opcodes/operands.h"

namespace kestrune {

// getSocketErrorMessage(errcode, message out)
void op_getsocketerrormessage() {
  status_value = 0;
  const std::int32_t code = security_number();
  VAR& message = security_output();
  security_trace("getSocketErrorMessage ... errcode=%d\n", code);
  store_text_result(message, socket_error_text(code));
  security_finish(0);
}

}  // namespace kestrune
