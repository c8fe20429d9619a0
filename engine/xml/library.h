#pragma once
// The XML library beneath the XML functions: documents parsed safely, schema validation, and the
// library's errors kept as the XML functions' last error instead of printed. Outside input is
// parsed with no network access, no entity substitution and no external DTD, within the
// library's limits; an external entity is loaded only from a local file.

#include <string>

#include "base/str.h"

namespace kestrune {

/// Validates a document against the XML Schema in the file `schema_path`. The document is the
/// file `document` or, with `document_is_text`, the text itself. 0 when it is valid; -1 with the
/// library's error as the last XML error otherwise.
[[nodiscard]] int xml_validate_document(STR document, bool document_is_text, const std::string& schema_path);

}  // namespace kestrune
