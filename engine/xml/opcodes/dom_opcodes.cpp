// The handlers of the XDOM functions. Operands come in order, outputs last. Each sets STATUS and
// its status output to 0 on success, -1 when the library failed (XMLGetError says why), or -2
// when an operand that must be a DOM handle is not one; on -2 the other outputs are unchanged.

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include "base/trace/protocol_log.h"
#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "xml/characters.h"
#include "xml/dom/dom.h"
#include "xml/dom/validate.h"
#include "xml/errors.h"
#include "xml/library.h"

namespace kestrune {

namespace {

constexpr int wrong_handle = -2;

void finish(VAR& status, int result) {
  store_integer_result(status, result);
  status_value = result;
}

std::string text_operand() { return string_coercion(next_operand()).take(); }
// A name, value, XPath or namespace list as the library holds it (a document keeps its bytes).
std::string library_operand() { return xml_library_text(text_operand()); }
std::int32_t integer_operand() { return integer_coercion(next_operand()); }

// A call's trace line in the protocol log; the format's first "%s" is the function's name.
template <typename... Args>
void trace(const char* format, const Args&... args) {
  Z_logmsg(log_new_line, 1, format, args...);
}

int length(const std::string& text) { return static_cast<int>(text.size()); }

bool is_document(xmlNodePtr node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

int library_failed(int code, const std::string& text) {
  xml_set_error(code, text);
  return -1;
}

// The node that an XPath selects from the handle's node; the node itself for an empty XPath.
xmlNodePtr located(const DomTarget& from, STR xpath, STR namespaces) {
  if (xpath.empty()) return from.node;
  return xml_locate(from.node, xpath, namespaces);
}

void store_new_node(VAR& out, const DomTarget& owner, xmlNodePtr node) {
  dom_store_node(out, owner.document, node);
}

// The owner's copy of a node: a detached node of the owner's document.
xmlNodePtr copy_into(XmlDocumentState& owner, xmlNodePtr node, bool deep) {
  xmlNodePtr copy = xmlDocCopyNode(node, owner.doc, deep ? 1 : 0);
  if (copy) dom_adopt_detached(owner, copy);
  return copy;
}

// The W3C name of a node.
std::string node_name(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    default: break;
  }
  std::string name = node->name ? reinterpret_cast<const char*>(node->name) : "";
  if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
    name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" + name;
  return name;
}

std::string node_value(xmlNodePtr node) {
  if (is_document(node)) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string value = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return value;
}

// An element or attribute gets a single text child in place of what it held; what it held
// stays, detached, for the handles that may have it.
void set_node_value(XmlDocumentState& owner, xmlNodePtr node, STR value) {
  const std::string text(value);
  if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) {
    xmlNodeSetContentLen(node, BAD_CAST text.data(), static_cast<int>(text.size()));
    return;
  }
  while (node->children) dom_detach(owner, node->children);
  xmlNodePtr child = xmlNewDocTextLen(owner.doc, BAD_CAST text.data(), static_cast<int>(text.size()));
  dom_link(owner, node, child, nullptr);
}

bool is_ancestor_or_self(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr at = node; at; at = at->parent)
    if (at == candidate) return true;
  return false;
}

// The node of `of` that a direction leads to: 1 the parent, 2 the index-th child, 3 the
// index-th sibling before, 4 the index-th sibling after, 5 the index-th attribute. Index counts
// from 1 among the nodes of the type asked for (0: any type).
xmlNodePtr related_node(xmlNodePtr of, int direction, int index, int type) {
  const auto matches = [type](xmlNodePtr n) { return type == 0 || static_cast<int>(n->type) == type; };
  if (index < 1) index = 1;
  xmlNodePtr at = nullptr;
  switch (direction) {
    case 1: return of->parent && matches(of->parent) ? of->parent : nullptr;
    case 2:
      at = of->type == XML_ATTRIBUTE_NODE || is_document(of) || of->type == XML_ELEMENT_NODE ? of->children
                                                                                             : nullptr;
      break;
    case 3: at = of->prev; break;
    case 4: at = of->next; break;
    case 5: at = of->type == XML_ELEMENT_NODE ? reinterpret_cast<xmlNodePtr>(of->properties) : nullptr; break;
    default: return nullptr;
  }
  for (; at; at = direction == 3 ? at->prev : at->next)
    if (matches(at) && --index == 0) return at;
  return nullptr;
}

xmlNodePtr create_node(XmlDocumentState& owner, const std::string& name, const std::string& value, int type) {
  xmlDocPtr doc = owner.doc;
  const auto* n = BAD_CAST name.c_str();
  const auto* v = BAD_CAST value.c_str();
  const bool named = type == XML_ELEMENT_NODE || type == XML_ATTRIBUTE_NODE || type == XML_PI_NODE;
  if (named && xmlValidateQName(n, 0) != 0) {
    library_failed(5, "\"" + name + "\" is not a name for a node.");
    return nullptr;
  }
  xmlNodePtr made = nullptr;
  switch (type) {
    case XML_ELEMENT_NODE:
      made = xmlNewDocNode(doc, nullptr, n, nullptr);
      if (made && !value.empty()) xmlAddChild(made, xmlNewDocText(doc, v));
      break;
    case XML_ATTRIBUTE_NODE: made = reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, n, v)); break;
    case XML_TEXT_NODE: made = xmlNewDocText(doc, v); break;
    case XML_CDATA_SECTION_NODE: made = xmlNewCDataBlock(doc, v, static_cast<int>(value.size())); break;
    case XML_PI_NODE: made = xmlNewDocPI(doc, n, value.empty() ? nullptr : v); break;
    case XML_COMMENT_NODE: made = xmlNewDocComment(doc, v); break;
    default: library_failed(5, "Nodes of type " + std::to_string(type) + " cannot be made."); return nullptr;
  }
  if (!made) {
    library_failed(3, "The node " + name + " cannot be made.");
    return nullptr;
  }
  dom_adopt_detached(owner, made);
  return made;
}

enum class Placement { append, insert, replace, add_child };

// Places `node` (already the target document's own) beside or in `target`; a node in a tree
// moves, once the place is known to take it.
int place(XmlDocumentState& owner, Placement how, xmlNodePtr target, xmlNodePtr node) {
  const bool attribute = node->type == XML_ATTRIBUTE_NODE;
  if (is_ancestor_or_self(node, target)) return library_failed(5, "A node cannot be placed inside itself.");
  const auto take_out = [&owner, node] {
    if (node->parent) dom_detach(owner, node);
  };
  switch (how) {
    case Placement::add_child:
      if (attribute ? target->type != XML_ELEMENT_NODE
                    : target->type != XML_ELEMENT_NODE && !is_document(target))
        return library_failed(5, "The node " + node_name(target) + " cannot hold a child of that kind.");
      if (is_document(target) && node->type == XML_ELEMENT_NODE && xmlDocGetRootElement(owner.doc) &&
          xmlDocGetRootElement(owner.doc) != node)
        return library_failed(5, "The document has a root element already.");
      take_out();
      dom_link(owner, target, node, nullptr);
      return 0;
    case Placement::replace: {
      if (is_document(target) || !target->parent)
        return library_failed(5, "The node to replace is in no tree.");
      if (attribute != (target->type == XML_ATTRIBUTE_NODE))
        return library_failed(5, "An attribute is replaced only by an attribute.");
      if (node == target) return 0;
      take_out();
      xmlNodePtr parent = target->parent;
      xmlNodePtr next = target->next;
      dom_detach(owner, target);
      dom_link(owner, parent, node, attribute ? nullptr : next);
      return 0;
    }
    case Placement::append:
    case Placement::insert:
      if (attribute || target->type == XML_ATTRIBUTE_NODE || !target->parent || is_document(target))
        return library_failed(5, "A sibling cannot be placed beside the node " + node_name(target) + ".");
      if (is_document(target->parent) && node->type == XML_ELEMENT_NODE)
        return library_failed(5, "The document has a root element already.");
      if (node == target) return 0;
      take_out();
      dom_link(owner, target->parent, node, how == Placement::insert ? target : target->next);
      return 0;
  }
  return -1;
}

// XDOMAppend, XDOMInsert, XDOMReplace, XDOMAddChild (node, xpath, namespaces, new node,
// duplicate flag, status).
void placing_op(Placement how, const char* name) {
  status_value = 0;
  const VAR& context = next_operand();
  const std::string xpath = library_operand();
  const std::string namespaces = library_operand();
  const VAR& added = next_operand();
  const std::int32_t duplicate = integer_operand();
  VAR& status = next_operand();
  trace("%s: xpath=%.*s\n", name, length(xpath), xpath.data());
  const std::optional<DomTarget> at = dom_handle_of(context);
  const std::optional<DomTarget> node = dom_handle_of(added);
  if (!at || !node) return finish(status, wrong_handle);
  xml_begin_operation();
  xmlNodePtr target = located(*at, xpath, namespaces);
  if (!target) return finish(status, -1);
  xmlNodePtr placed = node->node;
  if (is_document(placed)) placed = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(placed));
  if (!placed) return finish(status, library_failed(5, "The document to place has no root element."));
  if (duplicate != 0 || node->document != at->document) {
    placed = copy_into(*at->document, placed, true);
    if (!placed) return finish(status, library_failed(15, "The node cannot be copied."));
  }
  finish(status, place(*at->document, how, target, placed));
}

}  // namespace

// XDOMOpen(xml, location, document, status): location 0 a file, else the text itself.
void op_xdomopen() {
  status_value = 0;
  const std::string xml = text_operand();
  const std::int32_t location = integer_operand();
  VAR& document = next_operand();
  VAR& status = next_operand();
  if (location == 0)
    trace("%s: XML document: %.*s, location: %d\n", "XDOMOpen", length(xml), xml.data(), location);
  else
    trace("%s: XML document from string, location: %d\n", "XDOMOpen", location);
  xmlDocPtr parsed = nullptr;
  if (location == 0) {
    const std::optional<std::string> path = xml_existing_file(xml);
    if (!path) return finish(status, -1);
    parsed = xml_parse_file(*path);
  } else {
    parsed = xml_parse_text(xml);
  }
  if (!parsed) return finish(status, -1);
  dom_store_document(document, parsed);
  finish(status, 0);
}

// XDOMCreateRoot(document, status): a new empty document.
void op_xdomcreateroot() {
  status_value = 0;
  VAR& document = next_operand();
  VAR& status = next_operand();
  xml_begin_operation();
  xmlDocPtr made = xmlNewDoc(BAD_CAST "1.0");
  if (!made) return finish(status, xml_operation_failed("a document cannot be made"));
  dom_store_document(document, made);
  finish(status, 0);
}

// XDOMWrite(document, xml, location, status): location 0 writes the file named by xml; any
// other gives xml the text.
void op_xdomwrite() {
  status_value = 0;
  const VAR& document = next_operand();
  VAR& xml = next_writable_operand();
  const std::int32_t location = integer_operand();
  VAR& status = next_operand();
  const std::optional<DomTarget> at = dom_handle_of(document);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  std::string text = xml_serialise(at->node);
  if (location != 0) {
    store_text_result(xml, std::move(text));
    return finish(status, 0);
  }
  const std::string name = string_coercion(xml).take();
  finish(status, xml_write_file(text, name));
}

// XDOMClose(handle, status): this variable's reference goes; the last reference of a document
// frees it, with its nodes and maps.
void op_xdomclose() {
  status_value = 0;
  VAR& handle = next_operand();
  VAR& status = next_operand();
  if (!dom_handle_of(handle)) return finish(status, wrong_handle);
  handle.release();
  finish(status, 0);
}

// XDOMValidate(xml, location, schema, schema location, status): location 0 a file, 2 a DOM
// handle, else the text; the schema a file (0) or its text.
void op_xdomvalidate() {
  status_value = 0;
  const VAR& document = next_operand();
  const std::int32_t location = integer_operand();
  const std::string schema = text_operand();
  const std::int32_t schema_location = integer_operand();
  VAR& status = next_operand();
  const XmlLocation schema_at = schema_location == 0 ? XmlLocation::file : XmlLocation::text;
  if (location == 2) {
    const std::optional<DomTarget> at = dom_handle_of(document);
    if (!at) return finish(status, wrong_handle);
    return finish(status, xml_validate_tree(at->document->doc, schema, schema_at));
  }
  const std::string text = string_coercion(document).take();
  finish(status,
         xml_validate(text, location == 0 ? XmlLocation::file : XmlLocation::text, schema, schema_at));
}

// XDOMValidateDom(document, schema, schema location, status)
void op_xdomvalidatedom() {
  status_value = 0;
  const VAR& document = next_operand();
  const std::string schema = text_operand();
  const std::int32_t schema_location = integer_operand();
  VAR& status = next_operand();
  const std::optional<DomTarget> at = dom_handle_of(document);
  if (!at) return finish(status, wrong_handle);
  finish(status, xml_validate_tree(at->document->doc, schema,
                                   schema_location == 0 ? XmlLocation::file : XmlLocation::text));
}

// XDOMCreateNode(parent, name, value, node type, node, status): a node of the parent's
// document, in no tree until it is placed. Type 9 makes a new document.
void op_xdomcreatenode() {
  status_value = 0;
  const VAR& parent = next_operand();
  const std::string name = library_operand();
  const std::string value = library_operand();
  const std::int32_t type = integer_operand();
  VAR& node = next_operand();
  VAR& status = next_operand();
  trace("%s: XML Node: name=%.*s, value=%.*s, type=%d\n", "XDOMCreateNode", length(name), name.data(),
        length(value), value.data(), type);
  const std::optional<DomTarget> at = dom_handle_of(parent);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  if (type == XML_DOCUMENT_NODE) {
    dom_store_document(node, xmlNewDoc(BAD_CAST "1.0"));
    return finish(status, 0);
  }
  xmlNodePtr made = create_node(*at->document, name, value, type);
  if (!made) return finish(status, -1);
  store_new_node(node, *at, made);
  finish(status, 0);
}

// XDOMLocate(node, xpath, namespaces, found, status)
void op_xdomlocate() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::string xpath = library_operand();
  const std::string namespaces = library_operand();
  VAR& found = next_operand();
  VAR& status = next_operand();
  trace("%s: XML XPath: name=%.*s\n", "XDOMLocate", length(xpath), xpath.data());
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  xmlNodePtr node = located(*at, xpath, namespaces);
  if (!node) return finish(status, -1);
  store_new_node(found, *at, node);
  finish(status, 0);
}

// XDOMLocateNode(node, direction, child index, node type, found, status)
void op_xdomlocatenode() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::int32_t direction = integer_operand();
  const std::int32_t index = integer_operand();
  const std::int32_t type = integer_operand();
  VAR& found = next_operand();
  VAR& status = next_operand();
  trace("%s: direction=%d, childIdx=%d, nodetype=%d\n", "XDOMLocateNode", direction, index, type);
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  xmlNodePtr node = related_node(at->node, direction, index, type);
  if (!node) return finish(status, library_failed(5, "No node lies in that direction."));
  store_new_node(found, *at, node);
  finish(status, 0);
}

// XDOMEvaluate(node, xpath, namespaces, value, status)
void op_xdomevaluate() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::string xpath = library_operand();
  const std::string namespaces = library_operand();
  VAR& value = next_operand();
  VAR& status = next_operand();
  trace("%s: xpath=%.*s\n", "XDOMEvaluate", length(xpath), xpath.data());
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  std::optional<std::string> result = xpath.empty() ? std::optional<std::string>(node_value(at->node))
                                                    : xml_evaluate(at->node, xpath, namespaces);
  if (!result) return finish(status, -1);
  store_text_result(value, xml_engine_text(*result));
  finish(status, 0);
}

// XDOMRemove(node, xpath, namespaces, attribute, removed, status): the located node, or its
// attribute of that name, leaves the tree; the removed node comes back as a handle.
void op_xdomremove() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::string xpath = library_operand();
  const std::string namespaces = library_operand();
  const std::string attribute = library_operand();
  VAR& removed = next_operand();
  VAR& status = next_operand();
  trace("%s: xpath=%.*s, attr=%.*s\n", "XDOMRemove", length(xpath), xpath.data(), length(attribute),
        attribute.data());
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  xmlNodePtr target = located(*at, xpath, namespaces);
  if (!target) return finish(status, -1);
  if (!attribute.empty()) {
    xmlAttrPtr held =
        target->type == XML_ELEMENT_NODE ? xmlHasProp(target, BAD_CAST attribute.c_str()) : nullptr;
    if (!held)
      return finish(status, library_failed(
                                5, "The node " + node_name(target) + " has no attribute " + attribute + "."));
    target = reinterpret_cast<xmlNodePtr>(held);
  } else if (is_document(target) || !target->parent) {
    return finish(status, library_failed(5, "The node " + node_name(target) + " is in no tree."));
  }
  dom_detach(*at->document, target);
  store_new_node(removed, *at, target);
  finish(status, 0);
}

void op_xdomappend() { placing_op(Placement::append, "XDOMAppend"); }
void op_xdominsert() { placing_op(Placement::insert, "XDOMInsert"); }
void op_xdomreplace() { placing_op(Placement::replace, "XDOMReplace"); }
void op_xdomaddchild() { placing_op(Placement::add_child, "XDOMAddChild"); }

// XDOMClone(node, depth, clone, status): depth 0 the node alone, else with what it holds. A
// document's clone is a new document.
void op_xdomclone() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::int32_t depth = integer_operand();
  VAR& clone = next_operand();
  VAR& status = next_operand();
  trace("%s: direction=%d\n", "XDOMClone", depth);
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  if (is_document(at->node)) {
    xmlDocPtr copy = xmlCopyDoc(at->document->doc, depth != 0 ? 1 : 0);
    if (!copy) return finish(status, library_failed(15, "The document cannot be copied."));
    dom_store_document(clone, copy);
    return finish(status, 0);
  }
  xmlNodePtr copy = copy_into(*at->document, at->node, depth != 0);
  if (!copy) return finish(status, library_failed(15, "The node cannot be copied."));
  store_new_node(clone, *at, copy);
  finish(status, 0);
}

// XDOMTransform(document, style sheet, location, result, status): location 0 a style sheet
// file, else its text.
void op_xdomtransform() {
  status_value = 0;
  const VAR& document = next_operand();
  const std::string sheet = text_operand();
  const std::int32_t location = integer_operand();
  VAR& result = next_operand();
  VAR& status = next_operand();
  if (location == 0)
    trace("%s: styleSheet=%.*s\n", "XDOMTransform", length(sheet), sheet.data());
  else
    trace("%s: styleSheet from string\n", "XDOMTransform");
  const std::optional<DomTarget> at = dom_handle_of(document);
  if (!at) return finish(status, wrong_handle);
  std::string path = sheet;
  if (location == 0) {
    const std::optional<std::string> found = xml_existing_file(sheet);
    if (!found) return finish(status, -1);
    path = *found;
  }
  xmlDocPtr made = xml_transform(at->document->doc, path, location != 0);
  if (!made) return finish(status, -1);
  dom_store_document(result, made);
  finish(status, 0);
}

namespace {

// The getters that give a text: (node, text, status).
template <typename Get>
void text_getter(const char* name, Get get) {
  status_value = 0;
  const VAR& context = next_operand();
  VAR& text = next_operand();
  VAR& status = next_operand();
  trace("%s\n", name);
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  store_text_result(text, get(*at));
  finish(status, 0);
}

}  // namespace

void op_xdomgetnodename() {
  text_getter("XDOMGetNodeName", [](const DomTarget& at) { return xml_engine_text(node_name(at.node)); });
}

void op_xdomgetnodevalue() {
  text_getter("XDOMGetNodeValue", [](const DomTarget& at) { return xml_engine_text(node_value(at.node)); });
}

void op_xdomgetuserdata() {
  text_getter("XDOMGetUserData", [](const DomTarget& at) {
    const auto found = at.document->user_data.find(at.node);
    return found == at.document->user_data.end() ? std::string() : found->second;
  });
}

// XDOMGetNodeType(node, type, status): the W3C number of the node's type.
void op_xdomgetnodetype() {
  status_value = 0;
  const VAR& context = next_operand();
  VAR& type = next_operand();
  VAR& status = next_operand();
  trace("%s\n", "XDOMGetNodeType");
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  const int number =
      at->node->type == XML_HTML_DOCUMENT_NODE ? XML_DOCUMENT_NODE : static_cast<int>(at->node->type);
  store_integer_result(type, number);
  finish(status, 0);
}

// XDOMGetAttribute(node, name, attribute, status)
void op_xdomgetattribute() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::string name = library_operand();
  VAR& attribute = next_operand();
  VAR& status = next_operand();
  trace("%s: attribute=%.*s\n", "XDOMGetAttribute", length(name), name.data());
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  xmlAttrPtr found =
      at->node->type == XML_ELEMENT_NODE ? xmlHasProp(at->node, BAD_CAST name.c_str()) : nullptr;
  if (!found)
    return finish(status,
                  library_failed(5, "The node " + node_name(at->node) + " has no attribute " + name + "."));
  store_new_node(attribute, *at, reinterpret_cast<xmlNodePtr>(found));
  finish(status, 0);
}

// XDOMGetOwnerDocument(node, document, status): the document as a node handle, which does not
// keep the document.
void op_xdomgetownerdocument() {
  status_value = 0;
  const VAR& context = next_operand();
  VAR& document = next_operand();
  VAR& status = next_operand();
  trace("%s\n", "XDOMGetOwnerDocument");
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  store_new_node(document, *at, reinterpret_cast<xmlNodePtr>(at->document->doc));
  finish(status, 0);
}

// XDOMSetNodeValue(node, text, status)
void op_xdomsetnodevalue() {
  status_value = 0;
  const VAR& context = next_operand();
  const std::string value = library_operand();
  VAR& status = next_operand();
  trace("%s\n", "XDOMSetNodeValue");
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  xml_begin_operation();
  if (is_document(at->node)) return finish(status, library_failed(5, "A document has no value of its own."));
  set_node_value(*at->document, at->node, value);
  finish(status, 0);
}

// XDOMSetUserData(node, text, status): text kept beside the node while its document lives.
void op_xdomsetuserdata() {
  status_value = 0;
  const VAR& context = next_operand();
  std::string value = text_operand();
  VAR& status = next_operand();
  trace("%s\n", "XDOMSetUserData");
  const std::optional<DomTarget> at = dom_handle_of(context);
  if (!at) return finish(status, wrong_handle);
  at->document->user_data[at->node] = std::move(value);
  finish(status, 0);
}

// XDOMImportNode(document, node, deep, imported, status): a copy of the node for the document,
// in no tree until it is placed; a document imported is a new document.
void op_xdomimportnode() {
  status_value = 0;
  const VAR& document = next_operand();
  const VAR& node = next_operand();
  const std::int32_t deep = integer_operand();
  VAR& imported = next_operand();
  VAR& status = next_operand();
  trace("%s, depth %d.\n", "XDOMImportNode", deep);
  const std::optional<DomTarget> into = dom_handle_of(document);
  const std::optional<DomTarget> from = dom_handle_of(node);
  if (!into || !from) return finish(status, wrong_handle);
  xml_begin_operation();
  if (is_document(from->node)) {
    xmlDocPtr copy = xmlCopyDoc(from->document->doc, deep != 0 ? 1 : 0);
    if (!copy) return finish(status, library_failed(15, "The document cannot be copied."));
    dom_store_document(imported, copy);
    return finish(status, 0);
  }
  xmlNodePtr copy = copy_into(*into->document, from->node, deep != 0);
  if (!copy) return finish(status, library_failed(15, "The node cannot be copied."));
  store_new_node(imported, *into, copy);
  finish(status, 0);
}

}  // namespace kestrune
