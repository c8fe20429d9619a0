#pragma once
// The record mapping: how the elements and attributes of an XML document become records (an id,
// a field mark, the fields, with value and subvalue marks) and how records build a document.
// `docs/xml-mapping.md` gives the mapping document's form. Each XPath of a mapping is compiled
// once, when the map is opened; conversions come from the items of the dictionary it names.

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "base/str.h"
#include "xml/dom/dom.h"

namespace kestrune {

class XmlRecordMapping : public XmlMapReader {
 public:
  ~XmlRecordMapping() override;

  /// A reader of `document` (which must outlive it unless `owned`, when the reader frees it), or
  /// with `build` a builder of a new document, by the mapping document `mapping`. Null, with the
  /// last XML error set, when the mapping is not one.
  static std::unique_ptr<XmlRecordMapping> open(xmlDocPtr document, bool owned, xmlDocPtr mapping,
                                                bool build);

  /// The dictionary that the mapping names: empty when it names none.
  const std::string& dictionary() const;

  /// The next record of the table `selector` (empty: the first table): 0 with `record` its
  /// text, 100 when the table has no record left, -1 after an error.
  int next(STR selector, std::string& record);
  /// The record of the table `selector` whose id is `id` (the first in the document when several
  /// have it), leaving the position of `next` as it was: 0 with `record` its text, 100 when no
  /// record has the id, -1 after an error.
  int read(STR selector, STR id, std::string& record);
  /// Adds a record to the document being built, under the table `selector`. 0, or -1.
  int append(STR selector, STR record);
  /// Option 1 sets the position of every table's next record (from 0). 0, or -1 for an option
  /// that does not exist.
  int set_option(int option, int value);
  /// The dictionary, the tables (value-mark separated) and the records read and appended, as
  /// fields.
  std::string info() const;
  /// The document built so far, which the caller now owns; the builder starts a new one. Null,
  /// with the last error set, for a reader.
  xmlDocPtr to_document();

  struct state;

 private:
  explicit XmlRecordMapping(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
};

/// The dictionary named by the mapping document in the file `mapping_path`; empty when it cannot
/// be read or names none.
std::string xml_mapping_dictionary(const std::string& mapping_path);

}  // namespace kestrune
