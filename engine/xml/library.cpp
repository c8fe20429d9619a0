// Calls into libxml2 and libxslt. Their errors arrive through handlers of ours, which only keep
// them: nothing is printed, and nothing unwinds through a frame of either library.

#include "xml/library.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "xml/errors.h"

namespace kestrune {

namespace {

// No network, no external DTD, entities kept as references; the library's size limits stay on.
// Short texts are kept inside their nodes (XML_PARSE_COMPACT), which saves a large document's
// parse a good part of its allocations: the library's own calls that change a node's text, the
// only ones made here, know that form.
constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

// The first error of the current operation.
struct PendingError {
  bool set = false;
  int code = 0;
  std::string text;
};
PendingError pending;

void keep(int code, std::string text) {
  if (pending.set) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  pending = {true, code, std::move(text)};
}

void keep_error(void* /*context*/, xmlErrorPtr error) {
  if (!error || pending.set || error->level == XML_ERR_WARNING) return;
  std::string text = error->message ? error->message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (error->file && *error->file) text = std::string(error->file) + ": " + text;
  if (error->line > 0) text += " (line " + std::to_string(error->line) + ")";
  keep(error->code, std::move(text));
}

// The transform's errors come as printf texts.
void keep_generic(void* /*context*/, const char* format, ...) {
  if (pending.set) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  keep(-1, text);
}

xmlExternalEntityLoader default_loader = nullptr;

bool is_local(const std::string& name) {
  const std::size_t scheme = name.find("://");
  return scheme == std::string::npos || name.compare(0, 7, "file://") == 0;
}

// Schemas and style sheets may include local files; nothing is fetched from a network.
xmlParserInputPtr local_only(const char* url, const char* id, xmlParserCtxtPtr context) {
  const std::string name = url ? url : "";
  if (!is_local(name)) {
    keep(XML_IO_NETWORK_ATTEMPT, "no document is fetched from " + name);
    return nullptr;
  }
  return default_loader ? default_loader(url, id, context) : nullptr;
}

struct PrefsFree {
  void operator()(xsltSecurityPrefsPtr p) const { xsltFreeSecurityPrefs(p); }
};

// A style sheet may read local files (its imports, document()) and nothing more.
xsltSecurityPrefsPtr transform_rights() {
  static const std::unique_ptr<xsltSecurityPrefs, PrefsFree> rights = [] {
    std::unique_ptr<xsltSecurityPrefs, PrefsFree> made(xsltNewSecurityPrefs());
    xsltSetSecurityPrefs(made.get(), XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(made.get(), XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(made.get(), XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(made.get(), XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    return made;
  }();
  return rights.get();
}

struct DocumentFree {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct SchemaFree {
  void operator()(xmlSchemaPtr s) const { xmlSchemaFree(s); }
};
struct SchemaParserFree {
  void operator()(xmlSchemaParserCtxtPtr c) const { xmlSchemaFreeParserCtxt(c); }
};
struct ValidatorFree {
  void operator()(xmlSchemaValidCtxtPtr c) const { xmlSchemaFreeValidCtxt(c); }
};
struct XpathContextFree {
  void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
};
struct XpathObjectFree {
  void operator()(xmlXPathObjectPtr o) const { xmlXPathFreeObject(o); }
};
struct StyleSheetFree {
  void operator()(xsltStylesheetPtr s) const { xsltFreeStylesheet(s); }
};
struct TransformContextFree {
  void operator()(xsltTransformContextPtr c) const { xsltFreeTransformContext(c); }
};

using XpathResult = std::unique_ptr<xmlXPathObject, XpathObjectFree>;

// The XPath's result from the node, with the namespaces declared; null after a failure.
XpathResult run_xpath(xmlNodePtr context, STR xpath, STR namespaces) {
  xmlDocPtr document =
      context->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
  std::unique_ptr<xmlXPathContext, XpathContextFree> search(xmlXPathNewContext(document));
  if (!search) return nullptr;
  search->node = context;
  for (const XmlNamespace& declared : xml_parse_namespaces(namespaces))
    xmlXPathRegisterNs(search.get(), BAD_CAST declared.prefix.c_str(), BAD_CAST declared.uri.c_str());
  const std::string expression(xpath);
  return XpathResult(xmlXPathEvalExpression(BAD_CAST expression.c_str(), search.get()));
}

std::string take_text(xmlChar* text) {
  std::string owned = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return owned;
}

}  // namespace

void xml_begin_operation() {
  static const bool ready = [] {
    xmlInitParser();
    default_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(local_only);
    xsltSetGenericErrorFunc(nullptr, keep_generic);
    xsltSetDefaultSecurityPrefs(transform_rights());
    return true;
  }();
  (void)ready;
  xmlSetStructuredErrorFunc(nullptr, keep_error);
  xmlSetGenericErrorFunc(nullptr, keep_generic);
  xmlResetLastError();
  pending = {};
}

int xml_operation_failed(const char* what) {
  if (!pending.set) pending = {true, -1, what};
  xml_set_error(pending.code, pending.text);
  return -1;
}

xmlDocPtr xml_parse_file(const std::string& path) {
  xml_begin_operation();
  xmlDocPtr document = xmlReadFile(path.c_str(), nullptr, parse_options);
  if (!document) (void)xml_operation_failed("the document cannot be parsed");
  return document;
}

xmlDocPtr xml_parse_text(STR text) {
  xml_begin_operation();
  xmlDocPtr document =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "document", nullptr, parse_options);
  if (!document) (void)xml_operation_failed("the document cannot be parsed");
  return document;
}

std::string xml_serialise(xmlNodePtr node) {
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(reinterpret_cast<xmlDocPtr>(node), &text, &size);
    return take_text(text);
  }
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (node->type == XML_ATTRIBUTE_NODE) return take_text(xmlNodeGetContent(node));
  xmlNodeDump(buffer.get(), node->doc, node, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

std::vector<XmlNamespace> xml_parse_namespaces(STR text) {
  std::vector<XmlNamespace> found;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t equals = text.find('=', at);
    if (at >= text.size() || equals == STR::npos) break;
    STR name = text.substr(at, equals - at);
    at = equals + 1;
    std::string uri;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      const char quote = text[at++];
      const std::size_t end = text.find(quote, at);
      uri = std::string(text.substr(at, end == STR::npos ? STR::npos : end - at));
      at = end == STR::npos ? text.size() : end + 1;
    } else {
      const std::size_t end = text.find_first_of(" \t", at);
      uri = std::string(text.substr(at, end == STR::npos ? STR::npos : end - at));
      at = end == STR::npos ? text.size() : end;
    }
    if (name.starts_with("xmlns:") && name.size() > 6) found.push_back({std::string(name.substr(6)), uri});
  }
  return found;
}

xmlNodePtr xml_locate(xmlNodePtr context, STR xpath, STR namespaces) {
  xml_begin_operation();
  const XpathResult result = run_xpath(context, xpath, namespaces);
  if (!result) {
    (void)xml_operation_failed("the XPath cannot be evaluated");
    return nullptr;
  }
  if (result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    keep(5, "The XPath " + std::string(xpath) + " selects no node.");
    (void)xml_operation_failed("");
    return nullptr;
  }
  xmlNodePtr found = result->nodesetval->nodeTab[0];
  // A namespace node is the result's own copy, gone with it: no handle may hold one.
  if (found->type == XML_NAMESPACE_DECL) {
    keep(5, "The XPath " + std::string(xpath) + " selects a namespace, which is not a node of the tree.");
    (void)xml_operation_failed("");
    return nullptr;
  }
  // The text of an entity belongs to its declaration, shared by every reference to it.
  for (xmlNodePtr at = found; at; at = at->parent)
    if (at->type == XML_ENTITY_DECL) {
      keep(5, "The XPath " + std::string(xpath) +
                  " selects the text of an entity, which is not a node of the tree.");
      (void)xml_operation_failed("");
      return nullptr;
    }
  return found;
}

std::optional<std::string> xml_evaluate(xmlNodePtr context, STR xpath, STR namespaces) {
  xml_begin_operation();
  const XpathResult result = run_xpath(context, xpath, namespaces);
  if (!result) {
    (void)xml_operation_failed("the XPath cannot be evaluated");
    return std::nullopt;
  }
  return take_text(xmlXPathCastToString(result.get()));
}

xmlDocPtr xml_transform(xmlDocPtr document, STR style_sheet, bool style_sheet_is_text) {
  xml_begin_operation();
  std::unique_ptr<xsltStylesheet, StyleSheetFree> sheet;
  if (style_sheet_is_text) {
    xmlDocPtr parsed = xmlReadMemory(style_sheet.data(), static_cast<int>(style_sheet.size()), "stylesheet",
                                     nullptr, parse_options);
    if (!parsed) {
      (void)xml_operation_failed("the style sheet cannot be parsed");
      return nullptr;
    }
    sheet.reset(xsltParseStylesheetDoc(parsed));
    if (!sheet) xmlFreeDoc(parsed);  // a sheet that failed does not take its document
  } else {
    std::unique_ptr<xmlDoc, DocumentFree> parsed(
        xmlReadFile(std::string(style_sheet).c_str(), nullptr, parse_options));
    if (parsed) sheet.reset(xsltParseStylesheetDoc(parsed.get()));
    if (sheet) (void)parsed.release();
  }
  if (!sheet) {
    (void)xml_operation_failed("the style sheet cannot be compiled");
    return nullptr;
  }
  std::unique_ptr<xsltTransformContext, TransformContextFree> run(
      xsltNewTransformContext(sheet.get(), document));
  if (!run) {
    (void)xml_operation_failed("the style sheet cannot be applied");
    return nullptr;
  }
  (void)xsltSetCtxtSecurityPrefs(transform_rights(), run.get());
  xsltSetTransformErrorFunc(run.get(), nullptr, keep_generic);
  xmlDocPtr made = xsltApplyStylesheetUser(sheet.get(), document, nullptr, nullptr, nullptr, run.get());
  if (!made || run->state == XSLT_STATE_ERROR || run->state == XSLT_STATE_STOPPED) {
    xmlFreeDoc(made);
    (void)xml_operation_failed("the style sheet failed");
    return nullptr;
  }
  return made;
}

namespace {

int validate_parsed(xmlDocPtr document, const std::string& schema_path) {
  std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree> parser(xmlSchemaNewParserCtxt(schema_path.c_str()));
  if (!parser) return xml_operation_failed("the schema cannot be read");
  xmlSchemaSetParserStructuredErrors(parser.get(), keep_error, nullptr);
  std::unique_ptr<xmlSchema, SchemaFree> schema(xmlSchemaParse(parser.get()));
  if (!schema) return xml_operation_failed("the schema cannot be compiled");
  std::unique_ptr<xmlSchemaValidCtxt, ValidatorFree> validator(xmlSchemaNewValidCtxt(schema.get()));
  if (!validator) return xml_operation_failed("the schema cannot be used");
  xmlSchemaSetValidStructuredErrors(validator.get(), keep_error, nullptr);
  if (xmlSchemaValidateDoc(validator.get(), document) != 0)
    return xml_operation_failed("the document does not pass the schema");
  return 0;
}

}  // namespace

int xml_validate_document(STR document, bool document_is_text, const std::string& schema_path) {
  xml_begin_operation();
  const std::string given(document);
  std::unique_ptr<xmlDoc, DocumentFree> doc(
      document_is_text
          ? xmlReadMemory(given.data(), static_cast<int>(given.size()), "document", nullptr, parse_options)
          : xmlReadFile(given.c_str(), nullptr, parse_options));
  if (!doc) return xml_operation_failed("the document cannot be parsed");
  return validate_parsed(doc.get(), schema_path);
}

int xml_validate_tree(xmlDocPtr document, const std::string& schema_path) {
  xml_begin_operation();
  return validate_parsed(document, schema_path);
}

}  // namespace kestrune
