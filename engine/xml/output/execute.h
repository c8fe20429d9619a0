#pragma once
// XMLExecute: a query run as a nested sentence with its XML output sent to memory, the document
// and its DTD or schema handed back as texts.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The sentence XMLExecute runs for `command` with `options`: TOXML, the options' keywords and,
/// unless a DTD or only a schema is asked for, WITHSCHEMA; an SQL statement's first ";" moves to
/// the end. Keywords are looked for only outside quoted literals. The other options go to the
/// option store. Nothing, after a warning, when the mapping name cannot be quoted.
std::optional<std::string> xml_execute_sentence(STR command, STR options, bool& schema_only);

struct XmlExecuteResult {
  std::string document, description;
  int status = 0;
};

/// Runs `command` as XMLExecute does. A query that fails gives status -1 or -2 and, with the
/// messages it gave, error 4002 for XMLGetError.
XmlExecuteResult xml_execute(STR command, STR options);

}  // namespace kestrune
