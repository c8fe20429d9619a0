#pragma once
// The XML document of a query: its head, its DTD or schema, and the files in &XML& they go to.

#include <string>

#include "xml/output/columns.h"
#include "xml/output/writer.h"

namespace kestrune {

struct query_block;

/// The XML declaration, UTF-8 unless the output goes to the terminal under NLS.
std::string xml_declaration(const XmlWriter& out);
/// Opens the output file `name` + `extension` (".xml", ".dtd", ".xsd") for writing: `name` as it
/// stands when it holds a '/' or a backslash, else in the directory of &XML&. The descriptor, or
/// 0 after a warning naming the file and the system's error (the output then goes to the
/// terminal). `path` receives the path tried.
int xml_open_output_file(const std::string& name, const std::string& extension, std::string& path);
/// The DTD of the skeleton.
void xml_write_dtd(XmlShape& shape, XmlWriter& out);
/// The XML Schema of the skeleton; false when no style is selected.
bool xml_write_schema(XmlShape& shape, XmlWriter& out);
/// The document head: declaration, DOCTYPE, root start tag with its namespace attributes.
void xml_begin_document(XmlShape& shape, XmlWriter& out, const query_block& top);

}  // namespace kestrune
