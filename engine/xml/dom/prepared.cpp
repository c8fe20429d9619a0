// Prepared documents, the verbs that prepare and release them, and the XMLDATA files that read
// them.

#include "xml/dom/prepared.h"

#include <list>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "xml/dom/record_map.h"
#include "xml/dom/validate.h"
#include "xml/errors.h"
#include "xml/library.h"

namespace kestrune {

namespace {

struct PreparedDocument {
  std::string name;
  VAR document;  // a DOM handle: the name's reference
};

// Newest first; names compare exactly.
std::list<PreparedDocument>& prepared() {
  static std::list<PreparedDocument> documents;
  return documents;
}

std::list<PreparedDocument>::iterator find_prepared(STR name) {
  auto& documents = prepared();
  for (auto at = documents.begin(); at != documents.end(); ++at)
    if (at->name == name) return at;
  return documents.end();
}

// A file operand's document: the file in &XML& or as named. Null after setting the last error.
xmlDocPtr open_document_file(STR name) {
  const std::optional<std::string> path = xml_existing_file(name);
  return path ? xml_parse_file(*path) : nullptr;
}

// An XMLDATA file's reader: it holds a reference of its document, so a release of the name
// under it leaves it reading.
class XmlDataFileReader final : public XmlDataReader {
 public:
  XmlDataFileReader(VAR document, std::unique_ptr<XmlRecordMapping> map)
      : document_(std::move(document)), map_(std::move(map)) {}
  int next(std::string& record) override {
    if (!dom_handle_of(document_)) return -1;
    return map_->next({}, record);
  }
  int read(STR id, std::string& record) override {
    if (!dom_handle_of(document_)) return -1;
    std::string text;
    const int result = map_->read({}, id, text);
    if (result != 0) return result;
    const std::size_t mark = text.find('\xFE');
    record = mark == std::string::npos ? std::string() : text.substr(mark + 1);
    return 0;
  }
  void restart() override { (void)map_->set_option(1, 0); }
  std::string dictionary() const override { return map_->dictionary(); }

 private:
  VAR document_;
  std::unique_ptr<XmlRecordMapping> map_;
};

}  // namespace

bool xml_register_prepared(const VAR& document, STR name) {
  if (find_prepared(name) != prepared().end()) return false;
  prepared().push_front({std::string(name), document});
  return true;
}

std::optional<VAR> xml_prepared_document(STR name) {
  const auto found = find_prepared(name);
  if (found == prepared().end()) return std::nullopt;
  return found->document;
}

int xml_prepare_verb(std::span<const std::string> words) {
  if (words.size() != 3) {
    warning(msg::xml_prepare_usage);
    return 1;
  }
  const std::string& path = words[1];
  const std::string& name = words[2];
  if (name.size() > xml_prepared_name_limit) {
    warning(msg::xml_prepare_name_long, name);
    return 1;
  }
  if (find_prepared(name) != prepared().end()) {
    warning(msg::xml_prepare_name_used, name);
    return 1;
  }
  if (path.empty()) {
    warning(msg::xml_prepare_no_path);
    return 1;
  }
  xmlDocPtr parsed = open_document_file(path);
  if (!parsed) {
    warning(msg::xml_prepare_failed, xml_last_error().text);
    return 1;
  }
  VAR document;
  dom_store_document(document, parsed);
  (void)xml_register_prepared(document, name);
  printmsg(msg::xml_prepared, name);
  return 0;
}

int xml_release_verb(std::span<const std::string> words) {
  if (words.size() != 2) {
    warning(msg::xml_release_usage);
    return 1;
  }
  const auto found = find_prepared(words[1]);
  if (found == prepared().end()) {
    warning(msg::xml_not_prepared, words[1]);
    return 1;
  }
  prepared().erase(found);
  printmsg(msg::xml_released, words[1]);
  return 0;
}

std::shared_ptr<XmlDataReader> XmlDataFiles::open(STR document, STR mapping) {
  std::optional<VAR> held = xml_prepared_document(document);
  if (!held) {
    warning(msg::xml_not_prepared, std::string(document));
    return nullptr;
  }
  if (mapping.size() > xml_prepared_name_limit) {
    warning(msg::xml_mapping_path_long, std::string(mapping));
    return nullptr;
  }
  const std::optional<DomTarget> target = dom_handle_of(*held);
  xmlDocPtr parsed = open_document_file(mapping);
  std::unique_ptr<XmlRecordMapping> map;
  if (parsed && target) {
    map = XmlRecordMapping::open(target->document->doc, false, parsed, false);
    xmlFreeDoc(parsed);
  }
  if (!map) {
    warning(msg::xml_data_open_failed, xml_last_error().text);
    return nullptr;
  }
  return std::make_shared<XmlDataFileReader>(std::move(*held), std::move(map));
}

}  // namespace kestrune
