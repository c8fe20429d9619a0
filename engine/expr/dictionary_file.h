#pragma once
// Dictionaries read from files of the account.

#include <optional>
#include <string>

#include "expr/compiler.h"
#include "file/open/open.h"

namespace kestrune::expr {

/// The items of an open dictionary file.
class FileDictionary final : public Dictionary {
 public:
  explicit FileDictionary(FDESC& file) : file_(file) {}
  std::optional<std::string> item(STR name) override;

 private:
  FDESC& file_;
};

/// Opens the dictionary of the file that the VOC of the current directory calls `name`; a
/// name that begins with "DICT " names that dictionary's own. Empty when it cannot be opened.
[[nodiscard]] OwnedFile open_dictionary_by_name(STR name);

/// Opens the dictionary at `path`, or the dictionary of the data file at `path` when there is
/// one beside it. Empty when neither opens.
[[nodiscard]] OwnedFile open_dictionary_at(const std::string& path);

}  // namespace kestrune::expr
