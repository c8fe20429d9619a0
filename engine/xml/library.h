#pragma once
// The XML library beneath the XML functions: documents parsed safely, serialised, searched with
// XPath 1.0, transformed with XSLT 1.0 and validated against XML Schemas, with the library's
// errors kept as the XML functions' last error instead of printed.
//
// Outside input is parsed with no network access, no entity substitution and no external DTD,
// within the library's limits (a document past them, or an entity bomb, fails to parse); an
// external entity, an included schema or an imported style sheet is loaded only from a local
// file. Style sheets run with no right to write files, make directories or use a network.
//
// Every call begins an operation: it clears the pending error, and a failure sets the last
// XML error (`xml/errors.h`) from the library's first error of the operation.

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// Clears the library's error state for a new operation.
void xml_begin_operation();
/// Ends an operation that failed: the library's first error of the operation, or `what` when it
/// gave none, becomes the last XML error. Returns -1.
int xml_operation_failed(const char* what);

/// A parsed document, or null after a failure. The caller owns it (`xmlFreeDoc`).
[[nodiscard]] xmlDocPtr xml_parse_file(const std::string& path);
[[nodiscard]] xmlDocPtr xml_parse_text(STR text);

/// The document, or the node with what it holds, as text: a document with its declaration.
std::string xml_serialise(xmlNodePtr node);

/// Namespace declarations "xmlns:p=uri", blank-separated, the URI quoted or not, as pairs of
/// prefix and URI. A declaration without a prefix is ignored: XPath 1.0 names no default.
struct XmlNamespace {
  std::string prefix, uri;
};
std::vector<XmlNamespace> xml_parse_namespaces(STR text);

/// The first node, in document order, that the XPath selects from `context`; null when it
/// selects none (the last error then says so) or the XPath does not compile.
xmlNodePtr xml_locate(xmlNodePtr context, STR xpath, STR namespaces);
/// The XPath's value from `context` as text: a node set gives the string value of its first
/// node, a number the XPath text of the number, a boolean "true" or "false".
std::optional<std::string> xml_evaluate(xmlNodePtr context, STR xpath, STR namespaces);

/// The document that the style sheet (a file path, or its text) makes of `document`; null
/// after a failure.
[[nodiscard]] xmlDocPtr xml_transform(xmlDocPtr document, STR style_sheet, bool style_sheet_is_text);

/// Validates a document against the XML Schema in the file `schema_path`. The document is the
/// file `document` or, with `document_is_text`, the text itself. 0 when it is valid; -1 with the
/// library's error as the last XML error otherwise.
[[nodiscard]] int xml_validate_document(STR document, bool document_is_text, const std::string& schema_path);
/// The same for a parsed document.
[[nodiscard]] int xml_validate_tree(xmlDocPtr document, const std::string& schema_path);

}  // namespace kestrune
