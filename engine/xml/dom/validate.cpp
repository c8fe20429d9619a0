// Validating a document against an XML Schema, from files or texts.

#include "xml/dom/validate.h"

#include <random>

#include <libxml/tree.h>

#include "os/file.h"
#include "os/shared/shared.h"
#include "xml/errors.h"
#include "xml/library.h"
#include "xml/mapping.h"

namespace kestrune {

namespace {

// A schema text in a file made for it alone, removed when it goes.
class SchemaFile {
 public:
  explicit SchemaFile(STR text) {
    const std::string directory = xml_file_directory();
    const std::string stem = (directory.empty() ? std::string(".") : directory) + "/TEMP_" +
                             std::to_string(os::process_id()) + "_";
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string candidate = stem;
      for (int i = 0; i < 6; ++i) candidate += letters[random() % (sizeof letters - 1)];
      os::OpenOptions options;
      options.access = os::Access::write;
      options.create = options.exclusive = true;
      options.mode = 0600;
      const os::Result opened = os::open_file(candidate, options);
      if (!opened.ok()) continue;
      const int fd = static_cast<int>(opened.value);
      path_ = candidate;
      const os::Result written = os::write_all(fd, std::span<const char>(text.data(), text.size()));
      const os::Result closed = os::close_file(fd);
      written_ = written.ok() && closed.ok();
    }
  }
  ~SchemaFile() {
    if (!path_.empty()) (void)os::remove_file(path_);
  }
  SchemaFile(const SchemaFile&) = delete;
  SchemaFile& operator=(const SchemaFile&) = delete;
  const std::string& path() const { return path_; }
  bool ready() const { return !path_.empty() && written_; }

 private:
  std::string path_;
  bool written_ = false;
};

}  // namespace

std::optional<std::string> xml_existing_file(STR name) {
  std::string path(name);
  const std::string directory = xml_file_directory();
  os::FileInfo info;
  if (!directory.empty() && name.find_first_of("/\\") == STR::npos) {
    const std::string in_xml = directory + "/" + std::string(name);
    if (os::path_info(in_xml, info).ok() && info.size > 0) path = in_xml;
  }
  if (!os::path_info(path, info).ok()) {
    xml_set_error(5, "The file " + path + " does not exist.");
    return std::nullopt;
  }
  if (info.is_directory) {
    xml_set_error(7, path + " is a directory, not a document.");
    return std::nullopt;
  }
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (!opened.ok()) {
    xml_set_error(6, "The file " + path + " cannot be read.");
    return std::nullopt;
  }
  (void)os::close_file(static_cast<int>(opened.value));
  return path;
}

int xml_validate(STR document, XmlLocation document_at, STR schema, XmlLocation schema_at) {
  std::string document_path;
  if (document_at == XmlLocation::file) {
    const std::optional<std::string> found = xml_existing_file(document);
    if (!found) return -1;
    document_path = *found;
  }
  if (schema_at == XmlLocation::file) {
    const std::optional<std::string> found = xml_existing_file(schema);
    if (!found) return -1;
    return document_at == XmlLocation::file ? xml_validate_document(document_path, false, *found)
                                            : xml_validate_document(document, true, *found);
  }
  const SchemaFile held(schema);
  if (!held.ready()) {
    xml_set_error(3, "A file for the schema cannot be made in &XML&.");
    return -1;
  }
  return document_at == XmlLocation::file ? xml_validate_document(document_path, false, held.path())
                                          : xml_validate_document(document, true, held.path());
}

int xml_validate_tree(xmlDocPtr document, STR schema, XmlLocation schema_at) {
  if (schema_at == XmlLocation::file) {
    const std::optional<std::string> found = xml_existing_file(schema);
    if (!found) return -1;
    return xml_validate_tree(document, *found);
  }
  const SchemaFile held(schema);
  if (!held.ready()) {
    xml_set_error(3, "A file for the schema cannot be made in &XML&.");
    return -1;
  }
  return xml_validate_tree(document, held.path());
}

int xml_write_file(STR text, STR name) {
  std::string path(name);
  if (name.find_first_of("/\\") == STR::npos) {
    const std::string directory = xml_file_directory();
    if (!directory.empty()) path = directory + "/" + path;
  }
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = options.truncate = true;
  options.mode = 0666;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) {
    xml_set_error(3, "The file " + path + " cannot be made: " + os::error_text(opened.error) + ".");
    return -1;
  }
  const int fd = static_cast<int>(opened.value);
  const os::Result written = os::write_all(fd, std::span<const char>(text.data(), text.size()));
  const os::Result closed = os::close_file(fd);
  if (!written.ok() || !closed.ok()) {
    xml_set_error(4, "The file " + path + " cannot be written: " +
                         os::error_text(written.ok() ? closed.error : written.error) + ".");
    return -1;
  }
  return 0;
}

}  // namespace kestrune
