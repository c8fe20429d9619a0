// The registry of DOM and map handles.

#include "xml/dom/dom.h"

#include "xml/held_elements.h"

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {

/// One variable's reference to a document or to one of its nodes.
class dom_reference final : public VarHandle {
 public:
  dom_reference(std::shared_ptr<xml_document_state> document, xmlNodePtr node, bool document_handle)
      : document_(std::move(document)), node_(node), document_handle_(document_handle) {
    document_->references.insert(this);
    if (document_handle_) ++document_->document_references;
  }
  ~dom_reference() override { let_go(); }
  dom_reference(const dom_reference&) = delete;
  dom_reference& operator=(const dom_reference&) = delete;

  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override {
    if (!document_) return self;  // a closed handle stays closed in the copy
    return std::make_shared<dom_reference>(document_, node_, document_handle_);
  }
  void release() override { let_go(); }
  bool gone() const override { return document_ == nullptr; }

  dom_target target() const { return {document_, node_, document_handle_}; }
  /// The document was freed under this handle.
  void cut() { document_.reset(); }

 private:
  void let_go() {
    if (!document_) return;
    const std::shared_ptr<xml_document_state> document = std::move(document_);
    document->references.erase(this);
    if (document_handle_ && --document->document_references == 0) document->free_document();
  }

  std::shared_ptr<xml_document_state> document_;
  xmlNodePtr node_;
  bool document_handle_;
};

/// One variable's reference to a map.
class map_reference final : public VarHandle {
 public:
  explicit map_reference(std::shared_ptr<xml_map_state> map) : map_(std::move(map)) {
    map_->references.insert(this);
    ++map_->count;
  }
  ~map_reference() override { let_go(); }
  map_reference(const map_reference&) = delete;
  map_reference& operator=(const map_reference&) = delete;

  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override {
    if (!map_) return self;
    return std::make_shared<map_reference>(map_);
  }
  void release() override { let_go(); }
  bool gone() const override { return map_ == nullptr; }

  xml_map_state* state() const { return map_.get(); }
  void cut() { map_.reset(); }

 private:
  void let_go() {
    if (!map_) return;
    const std::shared_ptr<xml_map_state> map = std::move(map_);
    map->references.erase(this);
    if (--map->count == 0) {
      if (map->parent) std::erase(map->parent->maps, map);
      map->close();
    }
  }

  std::shared_ptr<xml_map_state> map_;
};

void xml_map_state::close() {
  const std::unordered_set<map_reference*> holders = std::move(references);
  references.clear();
  for (map_reference* holder : holders) holder->cut();
  count = 0;
  reader.reset();
  parent.reset();
}

void xml_document_state::free_document() {
  if (!doc) return;
  const std::unordered_set<dom_reference*> holders = std::move(references);
  references.clear();
  for (dom_reference* holder : holders) holder->cut();
  document_references = 0;
  // Maps read the tree: they go first.
  const std::vector<std::shared_ptr<xml_map_state>> held_maps = std::move(maps);
  maps.clear();
  for (const std::shared_ptr<xml_map_state>& map : held_maps) map->close();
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

std::optional<dom_target> dom_handle_of(const VAR& value) {
  if (value.type() != VarType::dom_handle) return std::nullopt;
  const auto* reference = dynamic_cast<const dom_reference*>(value.handle().get());
  if (!reference || reference->gone()) return std::nullopt;
  return reference->target();
}

xml_map_state* map_handle_of(const VAR& value) {
  if (value.type() != VarType::xml_map) return nullptr;
  const auto* reference = dynamic_cast<const map_reference*>(value.handle().get());
  return reference ? reference->state() : nullptr;
}

void dom_store_document(VAR& out, xmlDocPtr document) {
  auto state = std::make_shared<xml_document_state>();
  state->doc = document;
  out.store_handle(VarType::dom_handle,
                   std::make_shared<dom_reference>(state, reinterpret_cast<xmlNodePtr>(document), true));
}

void dom_store_node(VAR& out, const std::shared_ptr<xml_document_state>& document, xmlNodePtr node) {
  // The reference is made before the old value goes: that may be the document's last holder.
  auto reference = std::make_shared<dom_reference>(document, node, false);
  out.store_handle(VarType::dom_handle, std::move(reference));
}

void map_store(VAR& out, std::unique_ptr<xml_map_reader> reader,
               const std::shared_ptr<xml_document_state>& parent) {
  auto map = std::make_shared<xml_map_state>();
  map->reader = std::move(reader);
  map->parent = parent;
  if (parent) parent->maps.push_back(map);
  out.store_handle(VarType::xml_map, std::make_shared<map_reference>(map));
}

bool dom_holds(const VAR& value) {
  return (value.type() == VarType::dom_handle || value.type() == VarType::xml_map) &&
         value.handle() != nullptr;
}

void dom_refuse_held_elements(std::span<const VAR> elements) {
  for (const VAR& element : elements)
    if (dom_holds(element)) fatal(msg::xml_array_held);
}

void dom_detach(xml_document_state& document, xmlNodePtr node) {
  xmlUnlinkNode(node);
  document.detached.insert(node);
}

void dom_adopt_detached(xml_document_state& document, xmlNodePtr node) { document.detached.insert(node); }

namespace {

void link_attribute(xml_document_state& document, xmlNodePtr element, xmlAttrPtr attribute) {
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

void dom_link(xml_document_state& document, xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before) {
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
