#pragma once
// Prepared XML documents: documents parsed once under a name (PREPARE.XML), read as files of
// records through "XMLDATA:name,mapping" paths, and released by name (RELEASE.XML). A name
// holds one reference of its document; an open XMLDATA file holds another, so releasing the
// name under an open file leaves the file reading.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "file/open/open.h"

namespace kestrune {

/// The most characters a prepared document's name may have.
inline constexpr std::size_t xml_prepared_name_limit = 4096;

/// PREPARE.XML path name: prints 100022 on success, else the message that refuses it. 0 or 1.
int xml_prepare_verb(std::span<const std::string> words);
/// RELEASE.XML name: prints 100023, or 100015 or 100016. 0 or 1.
int xml_release_verb(std::span<const std::string> words);

/// A DOM handle of the document prepared under `name` (one more reference); nothing when no
/// document is prepared under it.
std::optional<VAR> xml_prepared_document(STR name);

/// Registers a parsed document under a name that is not prepared yet. False when it is.
bool xml_register_prepared(const VAR& document, STR name);

/// The XMLDATA files of the file layer: a prepared document read by a mapping file.
class XmlDataFiles final : public XmlDataSource {
 public:
  std::shared_ptr<XmlDataReader> open(STR document, STR mapping) override;
};

}  // namespace kestrune
