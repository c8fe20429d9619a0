#pragma once
// The files of the XML functions: documents and schemas read from &XML& or as named, schema
// texts validated through a file of their own, documents written out.

#include <optional>
#include <string>

#include "base/str.h"

struct _xmlDoc;  // the library's document

namespace kestrune {

/// Where an operand of the XML functions is: a file name or the text itself.
enum class XmlLocation { file = 0, text = 1 };

/// The path a file operand names: the file of &XML& when &XML& holds a record of that name,
/// else the name as it stands. Nothing, with library error 5, 6 or 7 set, when that path does
/// not exist, is not readable or is not a regular file.
std::optional<std::string> xml_existing_file(STR name);

/// Validates the document against the schema. A schema given as text goes into a file of its
/// own in &XML&, readable by this user alone and removed on every path. 0 valid, -1 otherwise
/// with the reason as the last XML error.
[[nodiscard]] int xml_validate(STR document, XmlLocation document_at, STR schema, XmlLocation schema_at);
/// The same for a parsed document.
[[nodiscard]] int xml_validate_tree(_xmlDoc* document, STR schema, XmlLocation schema_at);

/// Writes `text` to the file `name`: as named when the name holds a '/' or a backslash, else in
/// &XML&. 0, or -1 with library error 3 (the file cannot be made) or 4 (the write failed).
[[nodiscard]] int xml_write_file(STR text, STR name);

}  // namespace kestrune
