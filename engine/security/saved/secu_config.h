#pragma once
// The security configuration of the installation's services: .pelsecurity in the shared
// directory, one line a service ("service directory record pass-phrase", the pass phrase in
// double quotes when it holds blanks), and the service list of pelrpc/pelrpcservices.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// A service's line of .pelsecurity.
struct SecuConfig {
  std::string directory;    // the account that holds &SECUCTX& and .bscrfile
  std::string record_name;  // the context's record in &SECUCTX&
  std::string pass_phrase;
};

/// The path of .pelsecurity; nothing when the installation has no shared directory.
std::optional<std::string> secuConfigPath();

/// 0 and the line of `service` (compared exactly); 1 the file cannot be opened or read; 2 no line.
int findSecuConfig(STR service, SecuConfig& found);

/// The administration calls on the files. Each gives its status and fills `text` with its result
/// or its failure text. Lists are names each followed by a field mark.
int LoadSecuConfig(STR service, std::string& text);
int LoadSecuConfigNames(std::string& text);
int GetRPCSvcNames(std::string& text);
/// `line`: service, directory, record name and pass phrase as fields. Adds or replaces the
/// service's line, or removes it when the directory and the record name are both empty; lines
/// holding a "#" are kept as they stand. 0 done; 1 no file name; 2 the file cannot be opened,
/// read or written; 4 it cannot be locked; 5 a field that would change the file's lines or
/// words (a line end or "#" anywhere, a blank outside a pass phrase in double quotes, a double
/// quote inside one, an empty field).
int UpdSecuConfig(STR line, std::string& text);

}  // namespace kestrune
