#pragma once
// Making accounts: a directory with the VOC of a flavour and the files that VOC names,
// recorded in the installation's account list ZE.ACCOUNT (key the account's name, field 11 its
// directory). And the installation-wide files that the vocabulary names.

#include <optional>
#include <string>

#include "base/str.h"
#include "command/accounts/vocabulary.h"

namespace kestrune {

/// The vocabulary of a flavour named as users name it: IDEAL (or NEWACC), INFORMATION, PICK,
/// REALITY, IN2 or PIOPEN (or PI/OPEN), in either case. Nothing for any other name.
const VocabularyFlavour* find_vocabulary_flavour(STR name);

/// The text of a vocabulary record in an installation at `home`.
std::string vocabulary_text(const VocabularyRecord& record, STR home);

/// Makes the account `name` in `directory`, which must be missing or an empty directory (its
/// missing parents are made), with the VOC of `flavour` and the account's own files, and records
/// it in `home`/ZE.ACCOUNT, which is made when it is missing. Refuses a name that ZE.ACCOUNT
/// holds. Returns 0, or -1 after a message; then nothing of the account is left and ZE.ACCOUNT
/// is as it was.
[[nodiscard]] int make_account(const std::string& home, const std::string& name, const std::string& directory,
                               const VocabularyFlavour& flavour);

/// Makes in `directory` the installation-wide files that the vocabulary names (the dictionaries
/// of dictionaries, &DEVICE&, ERRMSG, the NEWACC templates of every flavour) and an empty
/// ZE.ACCOUNT, for an installation that will live at `home` (the records name it). Returns 0, or
/// -1 after a message, having removed what it made.
[[nodiscard]] int make_installation_files(const std::string& directory, const std::string& home);

}  // namespace kestrune
