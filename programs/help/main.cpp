// help: shows what the VOC of the account in the current directory says about words.
//
//   help WORD...
//
// For each word it prints field 1 of the word's VOC record: the record's type and its one-line
// description. The sentence editor's help key and the explanation of "?word" run it.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "base/dynamic_array.h"
#include "base/strings.h"
#include "file/open.h"
#include "file/records.h"

namespace kestrune {
namespace {

// Field 1 of the word's record, the word as typed first, then in upper case.
std::optional<std::string> description(FDESC& voc, const std::string& word) {
  std::string upper = word;
  ltu(upper);
  for (const std::string& key : {word, upper}) {
    int status = 0;
    const std::string record = DBread(voc, key, status);
    if (status == read_status::found) return dyn_extract(record, 1, 0, 0);
  }
  return std::nullopt;
}

int explain(const std::vector<std::string>& words) {
  FDESC voc;
  int status = 0;
  if (DBopen(voc, "VOC", status, 0) != 1) {
    std::fprintf(stderr, "help: the current directory holds no account: there is no VOC here\n");
    return 1;
  }
  int missing = 0;
  for (const std::string& word : words) {
    if (const std::optional<std::string> text = description(voc, word)) {
      std::printf("%s: %s\n", word.c_str(), text->c_str());
    } else {
      std::printf("%s is not in the VOC.\n", word.c_str());
      ++missing;
    }
  }
  DBclose(voc);
  return missing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{"Shows the description that the account's VOC gives each word."};
  app.set_version_flag("--version", "help (Kestrune) " KESTRUNE_VERSION);
  std::vector<std::string> words;
  app.add_option("WORD", words, "The words to explain")->required();
  CLI11_PARSE(app, argc, argv);
  return kestrune::explain(words);
}
