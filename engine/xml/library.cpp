// Calls into libxml2. Its errors arrive through a structured handler of ours, which only keeps
// them: nothing is printed, and nothing unwinds through a frame of the library.

#include "xml/library.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <memory>

#include "xml/errors.h"

namespace kestrune {

namespace {

constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOWARNING;

// The first error of the current operation.
struct pending_error {
  bool set = false;
  int code = 0;
  std::string text;
};
pending_error pending;

void keep_error(void* /*context*/, xmlErrorPtr error) {
  if (!error || pending.set || error->level == XML_ERR_WARNING) return;
  pending.set = true;
  pending.code = error->code;
  pending.text = error->message ? error->message : "";
  while (!pending.text.empty() && (pending.text.back() == '\n' || pending.text.back() == ' '))
    pending.text.pop_back();
  if (error->file && *error->file) pending.text = std::string(error->file) + ": " + pending.text;
  if (error->line > 0) pending.text += " (line " + std::to_string(error->line) + ")";
}

xmlExternalEntityLoader default_loader = nullptr;

// Schemas may include local files; nothing is fetched from a network.
xmlParserInputPtr local_only(const char* url, const char* id, xmlParserCtxtPtr context) {
  const std::string name = url ? url : "";
  const std::size_t scheme = name.find("://");
  if (scheme != std::string::npos && name.compare(0, 7, "file://") != 0) {
    if (!pending.set) pending = {true, XML_IO_NETWORK_ATTEMPT, "no document is fetched from " + name};
    return nullptr;
  }
  return default_loader ? default_loader(url, id, context) : nullptr;
}

// The library set up once for the process, and its error state cleared for an operation.
void begin_operation() {
  static const bool ready = [] {
    xmlInitParser();
    default_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(local_only);
    return true;
  }();
  (void)ready;
  xmlSetStructuredErrorFunc(nullptr, keep_error);
  xmlResetLastError();
  pending = {};
}

int failed(const char* what) {
  if (!pending.set) pending = {true, -1, what};
  xml_set_error(pending.code, pending.text);
  return -1;
}

struct document_free {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct schema_free {
  void operator()(xmlSchemaPtr s) const { xmlSchemaFree(s); }
};
struct schema_parser_free {
  void operator()(xmlSchemaParserCtxtPtr c) const { xmlSchemaFreeParserCtxt(c); }
};
struct validator_free {
  void operator()(xmlSchemaValidCtxtPtr c) const { xmlSchemaFreeValidCtxt(c); }
};

}  // namespace

int xml_validate_document(STR document, bool document_is_text, const std::string& schema_path) {
  begin_operation();
  const std::string given(document);
  std::unique_ptr<xmlDoc, document_free> doc(
      document_is_text
          ? xmlReadMemory(given.data(), static_cast<int>(given.size()), "document", nullptr, parse_options)
          : xmlReadFile(given.c_str(), nullptr, parse_options));
  if (!doc) return failed("the document cannot be parsed");
  std::unique_ptr<xmlSchemaParserCtxt, schema_parser_free> parser(
      xmlSchemaNewParserCtxt(schema_path.c_str()));
  if (!parser) return failed("the schema cannot be read");
  xmlSchemaSetParserStructuredErrors(parser.get(), keep_error, nullptr);
  std::unique_ptr<xmlSchema, schema_free> schema(xmlSchemaParse(parser.get()));
  if (!schema) return failed("the schema cannot be compiled");
  std::unique_ptr<xmlSchemaValidCtxt, validator_free> validator(xmlSchemaNewValidCtxt(schema.get()));
  if (!validator) return failed("the schema cannot be used");
  xmlSchemaSetValidStructuredErrors(validator.get(), keep_error, nullptr);
  if (xmlSchemaValidateDoc(validator.get(), doc.get()) != 0)
    return failed("the document does not pass the schema");
  return 0;
}

}  // namespace kestrune
