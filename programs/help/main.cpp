// help: shows what the VOC of the account in the current directory says about words.
//
//   help [WORD...]
//
// For each word it prints the one-line description that field 1 of the word's VOC record holds
// after the record's type. The sentence editor's help key and the explanation of "?word" run it.
// Without a word it says how to ask.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "file/open/open.h"
#include "file/open/records.h"

namespace kestrune {
namespace {

// The description in field 1 of the word's record, the word as typed first, then in upper case.
// Field 1 begins with the type: two letters for P, one otherwise, then a blank.
std::optional<std::string> description(FDESC& voc, const std::string& word) {
  std::string upper = word;
  ltu(upper);
  for (const std::string& key : {word, upper}) {
    int status = 0;
    const std::string record = DBread(voc, key, status);
    if (status != read_status::found) continue;
    const std::string field = dyn_extract(record, 1, 0, 0);
    const std::size_t type_length = !field.empty() && (field[0] == 'P' || field[0] == 'p') ? 2 : 1;
    const std::size_t start = field.find_first_not_of(' ', std::min(type_length, field.size()));
    return start == std::string::npos ? std::string() : field.substr(start);
  }
  return std::nullopt;
}

int explain(const std::vector<std::string>& words) {
  if (words.empty()) {
    std::printf("Type HELP and a word, as in HELP LIST, to see what the VOC says of it.\n");
    return 0;
  }
  int status = 0;
  const OwnedFile voc = OwnedFile::open("VOC", status, 0);
  if (!voc) {
    std::fprintf(stderr, "help: the current directory holds no account: there is no VOC here\n");
    return 1;
  }
  int missing = 0;
  for (const std::string& word : words) {
    if (const std::optional<std::string> text = description(*voc, word)) {
      if (text->empty()) {
        std::printf("%s has no description in the VOC.\n", word.c_str());
      } else {
        std::printf("%s: %s\n", word.c_str(), text->c_str());
      }
    } else {
      std::printf("%s is not in the VOC.\n", word.c_str());
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{"Shows the description that the account's VOC gives each word."};
  app.set_version_flag("--version", "help (Kestrune) " KESTRUNE_VERSION);
  std::vector<std::string> words;
  app.add_option("WORD", words, "The words to explain");
  CLI11_PARSE(app, argc, argv);
  return kestrune::explain(words);
}
