#pragma once
// DOM handles: the documents and nodes that program variables hold (type 17) and the XML maps
// (type 18) that read records from a document or build one.
//
// Every handle in a variable is one reference; a copy of the variable is exactly one more. A
// document lives while a variable (or a prepared name) holds a document handle of it: when the
// last such reference goes, the document is freed with its maps, and every variable still
// holding one of its nodes or maps reads as unassigned. Node handles share the document's state
// but do not keep it: releasing a node handle drops the handle, never a node.
//
// Nodes are never freed while their document lives. A node taken out of the tree (removed,
// replaced, created or cloned and not yet placed) is kept on the document's detached list and
// freed with the document unless it was placed again, so a handle of it never dangles. Moves
// between documents copy the node into the target document.

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/values/var.h"

namespace kestrune {

class DomReference;
class MapReference;
struct XmlMapState;

/// What a map reads or builds with; the record mapping defines it.
class XmlMapReader {
 public:
  virtual ~XmlMapReader() = default;
};

/// A library document and what hangs from it.
struct XmlDocumentState {
  xmlDocPtr doc = nullptr;  // null once freed
  int document_references = 0;
  std::unordered_set<DomReference*> references;  // of the document and of its nodes
  std::vector<std::shared_ptr<XmlMapState>> maps;
  std::unordered_set<xmlNodePtr> detached;
  std::unordered_map<xmlNodePtr, std::string> user_data;

  ~XmlDocumentState() { free_document(); }
  /// Frees the library document, its detached nodes and its maps, and leaves every handle of
  /// them unassigned.
  void free_document();
};

/// A map handle's state: the reader and the document it reads, when it has one.
struct XmlMapState {
  std::unique_ptr<XmlMapReader> reader;
  std::shared_ptr<XmlDocumentState> parent;
  int count = 0;
  std::unordered_set<MapReference*> references;
  /// Frees the reader and leaves every variable holding the map unassigned.
  void close();
};

/// What a variable of type 17 refers to.
struct DomTarget {
  std::shared_ptr<XmlDocumentState> document;
  xmlNodePtr node = nullptr;  // the document itself, as a node, for a document handle
  bool document_handle = false;
};

/// The target of a DOM handle; nothing for a value of any other type or a closed one.
std::optional<DomTarget> dom_handle_of(const VAR& value);
/// The state of a map handle; null for any other value.
XmlMapState* map_handle_of(const VAR& value);

/// Stores a handle of a new document, which the registry now owns, after releasing the
/// variable's old value.
void dom_store_document(VAR& out, xmlDocPtr document);
/// Stores a handle of a node of `document` (the document itself as a node, for an owner).
void dom_store_node(VAR& out, const std::shared_ptr<XmlDocumentState>& document, xmlNodePtr node);
/// Stores a new map handle; a map reading a document is freed with it.
void map_store(VAR& out, std::unique_ptr<XmlMapReader> reader,
               const std::shared_ptr<XmlDocumentState>& parent);

/// True when the value holds a DOM or map handle that is still open.
bool dom_holds(const VAR& value);

// Tree changes that keep every handle sound.

/// Takes a node out of its tree; it stays, detached, until its document goes.
void dom_detach(XmlDocumentState& document, xmlNodePtr node);
/// A node made for the document and not yet placed.
void dom_adopt_detached(XmlDocumentState& document, xmlNodePtr node);
/// Places a node that is in no tree: as an attribute of `parent` (replacing, and detaching, one
/// of the same name) or as a child before `before` (null: the last child). Adjacent text nodes
/// are not merged, so neither node is freed.
void dom_link(XmlDocumentState& document, xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before);

}  // namespace kestrune
