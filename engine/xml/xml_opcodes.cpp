// The handlers of the XML functions.

#include "interp/frame.h"
#include "interp/registers.h"
#include "xml/errors.h"
#include "xml/execute.h"
#include "xml/validate.h"

namespace kestrune {

// XMLExecute(command, options, xml, description, status)
void op_xmlexecute() {
  status_value = 0;
  const std::string command = string_coercion(next_operand()).take();
  const std::string options = string_coercion(next_operand()).take();
  VAR& document = next_operand();
  VAR& description = next_operand();
  VAR& status = next_operand();
  xml_execute_result result = xml_execute(command, options);
  store_text_result(document, std::move(result.document));
  store_text_result(description, std::move(result.description));
  store_integer_result(status, result.status);
  status_value = result.status;
}

}  // namespace kestrune

namespace kestrune {

// XDOMValidate(xml, location, schema, schema location, status): location 0 a file, 2 a DOM
// handle, else the text; the schema a file (0) or its text.
void op_xdomvalidate() {
  status_value = 0;
  const VAR& document = next_operand();
  const std::int32_t location = integer_coercion(next_operand());
  const std::string schema = string_coercion(next_operand()).take();
  const std::int32_t schema_location = integer_coercion(next_operand());
  VAR& status = next_operand();
  int result = -2;
  // A DOM handle is a variable of type 17, which only the DOM functions make.
  if (location != 2 || document.type() == VarType::dom_handle) {
    const std::string text = string_coercion(document).take();
    result = xml_validate(text, location == 0 ? xml_location::file : xml_location::text, schema,
                          schema_location == 0 ? xml_location::file : xml_location::text);
  }
  store_integer_result(status, result);
  status_value = result;
}

// XMLGetError(code, message, status): the last failure of the XML functions.
void op_xmlgeterror() {
  status_value = 0;
  VAR& code = next_operand();
  VAR& message = next_operand();
  VAR& status = next_operand();
  const xml_error_record& last = xml_last_error();
  store_integer_result(code, last.code);
  store_text_result(message, last.text);
  store_integer_result(status, 0);
}

}  // namespace kestrune
