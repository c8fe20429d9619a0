// The handlers of the functions that read XML documents as records and build them from records:
// prepareXML and the XMLData functions, and the XMAP functions. Operands come in order, outputs
// last; the status is 0, -1 when the library failed (XMLError says why) or -2 when a handle
// operand is of the wrong type, which leaves the other outputs unchanged.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "xml/dom/dom.h"
#include "xml/dom/record_map.h"
#include "xml/dom/validate.h"
#include "xml/errors.h"
#include "xml/library.h"

namespace kestrune {

namespace {

constexpr int wrong_handle = -2;
// Where an XMAP operand's document is.
constexpr int location_file = 0, location_text = 1, location_handle = 2;

void finish(VAR& status, int result) {
  store_integer_result(status, result);
  status_value = result;
}

std::string text_operand() { return string_coercion(next_operand()).take(); }

XmlRecordMapping* record_map_of(const VAR& value) {
  XmlMapState* map = map_handle_of(value);
  return map && map->reader ? static_cast<XmlRecordMapping*>(map->reader.get()) : nullptr;
}

using OwnedDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// A document given as a file (0) or as its text (any other location); null after an error.
OwnedDocument parse_operand(STR text, int location) {
  if (location != location_file) return OwnedDocument(xml_parse_text(text), xmlFreeDoc);
  const std::optional<std::string> path = xml_existing_file(text);
  return OwnedDocument(path ? xml_parse_file(*path) : nullptr, xmlFreeDoc);
}

// The next record of a map into `record`: (map, selector) -> record, status.
void read_next(const VAR& map_value, STR selector, VAR& record, VAR& status) {
  XmlRecordMapping* map = record_map_of(map_value);
  if (!map) return finish(status, wrong_handle);
  xml_begin_operation();
  std::string text;
  const int result = map->next(selector, text);
  if (result == 0) store_text_result(record, std::move(text));
  finish(status, result);
}

// The variable's reference to a map goes; the last one frees the reader.
void close_map(VAR& map_value, VAR& status) {
  if (!map_handle_of(map_value)) return finish(status, wrong_handle);
  map_value.release();
  finish(status, 0);
}

}  // namespace

// prepareXML(path, document, status): the file parsed into a DOM handle.
void op_preparexml() {
  status_value = 0;
  const std::string path = text_operand();
  VAR& document = next_operand();
  VAR& status = next_operand();
  OwnedDocument parsed = parse_operand(path, location_file);
  if (!parsed) return finish(status, -1);
  dom_store_document(document, parsed.release());
  finish(status, 0);
}

// releaseXML(document, status): this variable's reference of the document goes.
void op_releasexml() {
  status_value = 0;
  VAR& document = next_operand();
  VAR& status = next_operand();
  if (!dom_handle_of(document)) return finish(status, wrong_handle);
  document.release();
  finish(status, 0);
}

// openXMLData(document, mapping path, map, status): a reader of the document, freed with it.
void op_openxmldata() {
  status_value = 0;
  const VAR& document = next_operand();
  const std::string mapping = text_operand();
  VAR& map = next_operand();
  VAR& status = next_operand();
  const std::optional<DomTarget> target = dom_handle_of(document);
  if (!target) return finish(status, wrong_handle);
  OwnedDocument parsed = parse_operand(mapping, location_file);
  if (!parsed) return finish(status, -1);
  std::unique_ptr<XmlRecordMapping> reader =
      XmlRecordMapping::open(target->document->doc, false, parsed.get(), false);
  if (!reader) return finish(status, -1);
  map_store(map, std::move(reader), target->document);
  finish(status, 0);
}

// closeXMLData(map, status)
void op_closexmldata() {
  status_value = 0;
  VAR& map = next_operand();
  VAR& status = next_operand();
  close_map(map, status);
}

// readXMLData(map, record, status): 0, 100 when no record is left, or -1.
void op_readxmldata() {
  status_value = 0;
  const VAR& map = next_operand();
  VAR& record = next_operand();
  VAR& status = next_operand();
  read_next(map, {}, record, status);
}

// XMLError(message, status): the last failure's text.
void op_xmlerror() {
  status_value = 0;
  VAR& message = next_operand();
  VAR& status = next_operand();
  store_text_result(message, xml_last_error().text);
  finish(status, 0);
}

// XMAPOpen(xml, xml location, mapping, mapping location, map, status): location 2 a DOM handle,
// which the map reads and is freed with; 0 a file; any other the text. A document parsed here
// belongs to the map.
void op_xmapopen() {
  status_value = 0;
  const VAR& xml = next_operand();
  const std::int32_t XmlLocation = integer_coercion(next_operand());
  const VAR& mapping = next_operand();
  const std::int32_t mapping_location = integer_coercion(next_operand());
  VAR& map = next_operand();
  VAR& status = next_operand();
  std::optional<DomTarget> target;
  if (XmlLocation == location_handle && !(target = dom_handle_of(xml))) return finish(status, wrong_handle);
  std::optional<DomTarget> mapping_target;
  if (mapping_location == location_handle && !(mapping_target = dom_handle_of(mapping)))
    return finish(status, wrong_handle);
  OwnedDocument parsed_mapping(nullptr, xmlFreeDoc);
  xmlDocPtr mapping_document = mapping_target ? mapping_target->document->doc : nullptr;
  if (!mapping_document) {
    parsed_mapping = parse_operand(string_coercion(mapping).view(), mapping_location);
    if (!parsed_mapping) return finish(status, -1);
    mapping_document = parsed_mapping.get();
  }
  std::unique_ptr<XmlRecordMapping> reader;
  if (target) {
    reader = XmlRecordMapping::open(target->document->doc, false, mapping_document, false);
  } else {
    OwnedDocument parsed = parse_operand(string_coercion(xml).view(), XmlLocation);
    if (!parsed) return finish(status, -1);
    reader = XmlRecordMapping::open(parsed.get(), true, mapping_document, false);
    if (reader) (void)parsed.release();
  }
  if (!reader) return finish(status, -1);
  map_store(map, std::move(reader), target ? target->document : nullptr);
  finish(status, 0);
}

// XMAPCreate(mapping, location, map, status): a map that builds a document from records.
void op_xmapcreate() {
  status_value = 0;
  const VAR& mapping = next_operand();
  const std::int32_t location = integer_coercion(next_operand());
  VAR& map = next_operand();
  VAR& status = next_operand();
  std::optional<DomTarget> mapping_target;
  if (location == location_handle && !(mapping_target = dom_handle_of(mapping)))
    return finish(status, wrong_handle);
  OwnedDocument parsed(nullptr, xmlFreeDoc);
  xmlDocPtr mapping_document = mapping_target ? mapping_target->document->doc : nullptr;
  if (!mapping_document) {
    parsed = parse_operand(string_coercion(mapping).view(), location);
    if (!parsed) return finish(status, -1);
    mapping_document = parsed.get();
  }
  std::unique_ptr<XmlRecordMapping> builder = XmlRecordMapping::open(nullptr, false, mapping_document, true);
  if (!builder) return finish(status, -1);
  map_store(map, std::move(builder), nullptr);
  finish(status, 0);
}

// XMAPToXMLDoc(map, xml, location, status): location 2 gives xml a DOM handle of the document
// built, 1 its text, 0 writes it to the file that xml names.
void op_xmaptoxmldoc() {
  status_value = 0;
  const VAR& map_value = next_operand();
  VAR& xml = next_writable_operand();
  const std::int32_t location = integer_coercion(next_operand());
  VAR& status = next_operand();
  XmlRecordMapping* map = record_map_of(map_value);
  if (!map) return finish(status, wrong_handle);
  xml_begin_operation();
  xmlDocPtr built = map->to_document();
  if (!built) return finish(status, -1);
  if (location == location_handle) {
    dom_store_document(xml, built);
    return finish(status, 0);
  }
  std::string text = xml_serialise(reinterpret_cast<xmlNodePtr>(built));
  xmlFreeDoc(built);
  if (location != location_file) {
    store_text_result(xml, std::move(text));
    return finish(status, 0);
  }
  finish(status, xml_write_file(text, string_coercion(xml).view()));
}

// XMAPClose(map, status)
void op_xmapclose() {
  status_value = 0;
  VAR& map = next_operand();
  VAR& status = next_operand();
  close_map(map, status);
}

// XMAPReadNext(map, selector, record, status)
void op_xmapreadnext() {
  status_value = 0;
  const VAR& map = next_operand();
  const std::string selector = text_operand();
  VAR& record = next_operand();
  VAR& status = next_operand();
  read_next(map, selector, record, status);
}

// XMAPAppendRec(map, selector, record, status)
void op_xmapappendrec() {
  status_value = 0;
  const VAR& map_value = next_operand();
  const std::string selector = text_operand();
  const std::string record = text_operand();
  VAR& status = next_operand();
  XmlRecordMapping* map = record_map_of(map_value);
  if (!map) return finish(status, wrong_handle);
  xml_begin_operation();
  finish(status, map->append(selector, record));
}

// XMAPSetOption(map, option, value, status)
void op_xmapsetoption() {
  status_value = 0;
  const VAR& map_value = next_operand();
  const std::int32_t option = integer_coercion(next_operand());
  const std::int32_t value = integer_coercion(next_operand());
  VAR& status = next_operand();
  XmlRecordMapping* map = record_map_of(map_value);
  if (!map) return finish(status, wrong_handle);
  finish(status, map->set_option(option, value));
}

// XMAPGetInfo(map, information, status)
void op_xmapgetinfo() {
  status_value = 0;
  const VAR& map_value = next_operand();
  VAR& information = next_operand();
  VAR& status = next_operand();
  XmlRecordMapping* map = record_map_of(map_value);
  if (!map) return finish(status, wrong_handle);
  store_text_result(information, map->info());
  finish(status, 0);
}

}  // namespace kestrune
