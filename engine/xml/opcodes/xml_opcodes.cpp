// The handlers of the XML functions.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "xml/errors.h"
#include "xml/output/execute.h"

namespace kestrune {

// XMLExecute(command, options, xml, description, status)
void op_xmlexecute() {
  status_value = 0;
  const std::string command = string_coercion(next_operand()).take();
  const std::string options = string_coercion(next_operand()).take();
  VAR& document = next_operand();
  VAR& description = next_operand();
  VAR& status = next_operand();
  XmlExecuteResult result = xml_execute(command, options);
  store_text_result(document, std::move(result.document));
  store_text_result(description, std::move(result.description));
  store_integer_result(status, result.status);
  status_value = result.status;
}

}  // namespace kestrune

namespace kestrune {

// XMLGetError(code, message, status): the last failure of the XML functions.
void op_xmlgeterror() {
  status_value = 0;
  VAR& code = next_operand();
  VAR& message = next_operand();
  VAR& status = next_operand();
  const XmlErrorRecord& last = xml_last_error();
  store_integer_result(code, last.code);
  store_text_result(message, last.text);
  store_integer_result(status, 0);
}

}  // namespace kestrune
