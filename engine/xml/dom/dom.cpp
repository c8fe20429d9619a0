// The registry of DOM and map handles.

#include "xml/dom/dom.h"

#include "xml/held_elements.h"

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {

/// One variable's reference to a document or to one of its nodes.
class DomReference final : public VarHandle {
 public:
  DomReference(std::shared_ptr<XmlDocumentState> document, xmlNodePtr node, bool document_handle)
      : document_(std::move(document)), node_(node), document_handle_(document_handle) {
    document_->references.insert(this);
    if (document_handle_) ++document_->document_references;
  }
  ~DomReference() override { let_go(); }
  DomReference(const DomReference&) = delete;
  DomReference& operator=(const DomReference&) = delete;

  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override {
    if (!document_) return self;  // a closed handle stays closed in the copy
    return std::make_shared<DomReference>(document_, node_, document_handle_);
  }
  void release() override { let_go(); }
  bool gone() const override { return document_ == nullptr; }

  DomTarget target() const { return {document_, node_, document_handle_}; }
  /// The document was freed under this handle.
  void cut() { document_.reset(); }

 private:
  void let_go() {
    if (!document_) return;
    const std::shared_ptr<XmlDocumentState> document = std::move(document_);
    document->references.erase(this);
    if (document_handle_ && --document->document_references == 0) document->free_document();
  }

  std::shared_ptr<XmlDocumentState> document_;
  xmlNodePtr node_;
  bool document_handle_;
};

/// One variable's reference to a map.
class MapReference final : public VarHandle {
 public:
  explicit MapReference(std::shared_ptr<XmlMapState> map) : map_(std::move(map)) {
    map_->references.insert(this);
    ++map_->count;
  }
  ~MapReference() override { let_go(); }
  MapReference(const MapReference&) = delete;
  MapReference& operator=(const MapReference&) = delete;

  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override {
    if (!map_) return self;
    return std::make_shared<MapReference>(map_);
  }
  void release() override { let_go(); }
  bool gone() const override { return map_ == nullptr; }

  XmlMapState* state() const { return map_.get(); }
  void cut() { map_.reset(); }

 private:
  void let_go() {
    if (!map_) return;
    const std::shared_ptr<XmlMapState> map = std::move(map_);
    map->references.erase(this);
    if (--map->count == 0) {
      if (map->parent) std::erase(map->parent->maps, map);
      map->close();
    }
  }

  std::shared_ptr<XmlMapState> map_;
};

void XmlMapState::close() {
  const std::unordered_set<MapReference*> holders = std::move(references);
  references.clear();
  for (MapReference* holder : holders) holder->cut();
  count = 0;
  reader.reset();
  parent.reset();
}

void XmlDocumentState::free_document() {
  if (!doc) return;
  const std::unordered_set<DomReference*> holders = std::move(references);
  references.clear();
  for (DomReference* holder : holders) holder->cut();
  document_references = 0;
  // Maps read the tree: they go first.
  const std::vector<std::shared_ptr<XmlMapState>> held_maps = std::move(maps);
  maps.clear();
  for (const std::shared_ptr<XmlMapState>& map : held_maps) map->close();
  // A detached node that was placed again goes with whatever tree holds it now. Names come
  // from the document's dictionary, so the detached nodes go before the document.
  std::vector<xmlNodePtr> loose;
  for (xmlNodePtr node : detached)
    if (node->parent == nullptr) loose.push_back(node);
  detached.clear();
  for (xmlNodePtr node : loose) xmlFreeNode(node);
  user_data.clear();
  xmlFreeDoc(doc);
  doc = nullptr;
}

std::optional<DomTarget> dom_handle_of(const VAR& value) {
  if (value.type() != VarType::dom_handle) return std::nullopt;
  const auto* reference = dynamic_cast<const DomReference*>(value.handle().get());
  if (!reference || reference->gone()) return std::nullopt;
  return reference->target();
}

XmlMapState* map_handle_of(const VAR& value) {
  if (value.type() != VarType::xml_map) return nullptr;
  const auto* reference = dynamic_cast<const MapReference*>(value.handle().get());
  return reference ? reference->state() : nullptr;
}

void dom_store_document(VAR& out, xmlDocPtr document) {
  auto state = std::make_shared<XmlDocumentState>();
  state->doc = document;
  out.store_handle(VarType::dom_handle,
                   std::make_shared<DomReference>(state, reinterpret_cast<xmlNodePtr>(document), true));
}

void dom_store_node(VAR& out, const std::shared_ptr<XmlDocumentState>& document, xmlNodePtr node) {
  // The reference is made before the old value goes: that may be the document's last holder.
  auto reference = std::make_shared<DomReference>(document, node, false);
  out.store_handle(VarType::dom_handle, std::move(reference));
}

void map_store(VAR& out, std::unique_ptr<XmlMapReader> reader,
               const std::shared_ptr<XmlDocumentState>& parent) {
  auto map = std::make_shared<XmlMapState>();
  map->reader = std::move(reader);
  map->parent = parent;
  if (parent) parent->maps.push_back(map);
  out.store_handle(VarType::xml_map, std::make_shared<MapReference>(map));
}

bool dom_holds(const VAR& value) {
  return (value.type() == VarType::dom_handle || value.type() == VarType::xml_map) &&
         value.handle() != nullptr;
}

void dom_refuse_held_elements(std::span<const VAR> elements) {
  for (const VAR& element : elements)
    if (dom_holds(element)) fatal(msg::xml_array_held);
}

void dom_detach(XmlDocumentState& document, xmlNodePtr node) {
  xmlUnlinkNode(node);
  document.detached.insert(node);
}

void dom_adopt_detached(XmlDocumentState& document, xmlNodePtr node) { document.detached.insert(node); }

namespace {

void link_attribute(XmlDocumentState& document, xmlNodePtr element, xmlAttrPtr attribute) {
  const xmlNsPtr ns = attribute->ns;
  xmlAttrPtr same =
      ns ? xmlHasNsProp(element, attribute->name, ns->href) : xmlHasNsProp(element, attribute->name, nullptr);
  if (same) dom_detach(document, reinterpret_cast<xmlNodePtr>(same));
  attribute->parent = element;
  attribute->next = nullptr;
  attribute->prev = nullptr;
  if (!element->properties) {
    element->properties = attribute;
    return;
  }
  xmlAttrPtr last = element->properties;
  while (last->next) last = last->next;
  last->next = attribute;
  attribute->prev = last;
}

}  // namespace

void dom_link(XmlDocumentState& document, xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before) {
  if (node->type == XML_ATTRIBUTE_NODE) {
    link_attribute(document, parent, reinterpret_cast<xmlAttrPtr>(node));
    return;
  }
  node->parent = parent;
  if (before) {
    node->next = before;
    node->prev = before->prev;
    if (before->prev)
      before->prev->next = node;
    else
      parent->children = node;
    before->prev = node;
    return;
  }
  node->next = nullptr;
  node->prev = parent->last;
  if (parent->last)
    parent->last->next = node;
  else
    parent->children = node;
  parent->last = node;
}

}  // namespace kestrune
