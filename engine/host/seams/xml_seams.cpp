// The XML functions' part in the lower floors: DIM asks the DOM registry before it re-dimensions
// an array, and the file layer opens XMLDATA files through the prepared documents, scanned by a
// row of the organisations' scans and read by id through a row of the organisations.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/open/open.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "interp/machine/array_holders.h"
#include "xml/dom/prepared.h"
#include "xml/held_elements.h"

namespace kestrune {
namespace {

// A record of the document: its id before the first field mark, the rest after it. A failing
// reader stops the command.
class XmlDataRow final : public OrganisationScan {
 public:
  explicit XmlDataRow(FDESC& file) : file_(file) {}

  int next(int mode, std::string& key, std::string& record, int, bool keys_only) override {
    if (mode != 1 && mode != 0 && mode != -5) return mode == -2 ? -2 : 0;
    if (!file_.xml_data) return -1;
    if (mode == 1) file_.xml_data->restart();
    std::string text;
    const int result = file_.xml_data->next(text);
    if (result == -1) fatal(msg::file_not_open);
    if (result != 0) return mode == 1 ? -3 : -1;
    const std::size_t mark = text.find('\xFE');
    key = text.substr(0, mark);
    record = keys_only || mark == std::string::npos ? std::string() : text.substr(mark + 1);
    return 0;
  }

 private:
  FDESC& file_;
};

// A record read by its id. The file has no writer: it is never writable, so writes and deletes
// are refused before they reach here.
std::string xml_data_read(FDESC& file, STR key, int& status) {
  std::string record;
  const int result = file.xml_data ? file.xml_data->read(key, record) : -1;
  if (result == -1) fatal(msg::file_not_open);
  status = result == 0 ? read_status::found : read_status::not_found;
  return record;
}

WriteResult xml_data_write(FDESC&, STR, STR, int, int&) {
  warning(msg::write_read_only);
  return WriteResult::refused;
}

WriteResult xml_data_delete(FDESC&, STR, int) {
  warning(msg::delete_read_only);
  return WriteResult::refused;
}

std::unique_ptr<OrganisationScan> make_xml_data_row(FDESC& file) {
  return std::make_unique<XmlDataRow>(file);
}

XmlDataFiles& data_files() {
  static XmlDataFiles files;
  return files;
}

[[maybe_unused]] const bool plugged = [] {
  register_organisation_scan(DBTYPE::XMLDATA, make_xml_data_row);
  register_organisation(DBTYPE::XMLDATA, {xml_data_read, xml_data_write, xml_data_delete});
  set_xml_data_source(&data_files());
  set_array_hold_check(dom_refuse_held_elements);
  return true;
}();

}  // namespace
}  // namespace kestrune
