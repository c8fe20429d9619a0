// Sentences as a user types them: retrieval, SQL queries and changes, and definitions, against
// an account holding one file with a dictionary and one SQL table. Only the verbs of those
// sentences are in the VOC, so no input reaches the operating system or leaves the account.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "command/accounts/vocabulary.h"
#include "command/command.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fuzz_support.h"

using namespace kestrune;
using fuzzing::voc;

namespace {

const std::set<std::string> kept_verbs = {"LIST", "SORT",   "SELECT", "SSELECT",    "STAT",   "COUNT",
                                          "SUM",  "INSERT", "UPDATE", "DELETE",     "CREATE", "ALTER",
                                          "DROP", "GRANT",  "REVOKE", "CLEARSELECT"};

fuzzing::Records vocabulary() {
  fuzzing::Records records;
  for (const VocabularyRecord& r : vocabulary_flavours()[0].records) {
    const std::string id(r.id), record(r.record);
    if (record.starts_with("F") || record.starts_with("Q")) continue;
    if (record.starts_with("V") || record.starts_with("PA") || record.starts_with("S") ||
        record.starts_with("M")) {
      std::string upper = id;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!kept_verbs.contains(upper)) continue;
    }
    records.emplace_back(id, record);
  }
  if (std::none_of(records.begin(), records.end(), [](const auto& r) { return r.first == "DELETE"; }))
    records.emplace_back("DELETE", voc({"V", "DELETE", "Q"}));
  return records;
}

void set_up() {
  fuzzing::start_account(vocabulary());
  const std::string& account = fuzzing::account_dir();
  const std::string v = "\xFD";
  fuzzing::make_file(account + "/ORDERS",
                     {{"1", voc({"ACME", "3" + v + "4" + v + "5", "10" + v + "20", "18000"})},
                      {"2", voc({"ZED", "7", "99", "18100"})},
                      {"3", voc({"", "", "", ""})}});
  fuzzing::make_file(account + "/D_ORDERS",
                     {{"@ID", voc({"D", "0", "", "ID", "5R", "S"})},
                      {"NAME", voc({"D", "1", "", "NAME", "10L", "S"})},
                      {"QTY", voc({"D", "2", "MD0", "QTY", "5R", "M", "LINES"})},
                      {"PRICE", voc({"D", "3", "MD2", "PRICE", "8R", "M", "LINES"})},
                      {"WHEN", voc({"D", "4", "D2/", "WHEN", "10R", "S"})},
                      {"TOTAL", voc({"I", "QTY * PRICE", "MD2", "TOTAL", "10R", "M", "LINES"})},
                      {"LINES", voc({"PH", "QTY PRICE TOTAL"})}});
  int status = 0;
  FDESC voc_file;
  if (DBopen(voc_file, account + "/VOC", status, 0) == 1) {
    (void)DBwrite(voc_file, "ORDERS", voc({"F", account + "/ORDERS", account + "/D_ORDERS"}), 0, status);
    DBclose(voc_file);
  }
  fuzzing::guarded([] {
    std::string sentence =
        "CREATE TABLE PARTS (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(10), COST DEC(7,2))";
    clexec(sentence, ClexecMode::sentence);
  });
  fuzzing::guarded([] {
    std::string sentence = "INSERT INTO PARTS VALUES (1, 'BOLT', 1.25)";
    clexec(sentence, ClexecMode::sentence);
  });
}

// An input that begins with the byte 0x01 stands for a long line: the next byte N, then a
// prefix, a 0x02, a part and a 0x02 and a suffix make the prefix, the part repeated to about
// N * 4 KB (up to 1 MB) and the suffix. Without the 0x02 bytes the rest is the part. So lines far
// beyond the length of an input are tried as well: long words, literals and nestings.
std::string long_line_of(const std::string& input) {
  if (input.size() < 3 || input[0] != '\x01') return input;
  const std::size_t target = (static_cast<unsigned char>(input[1]) + 1) * std::size_t{4096};
  const std::string rest = input.substr(2);
  const std::size_t open = rest.find('\x02');
  const std::size_t close = open == std::string::npos ? std::string::npos : rest.find('\x02', open + 1);
  std::string prefix, part = rest, suffix;
  if (close != std::string::npos) {
    prefix = rest.substr(0, open);
    part = rest.substr(open + 1, close - open - 1);
    suffix = rest.substr(close + 1);
  }
  if (part.empty()) part = "x";
  std::string line = prefix;
  line.reserve(target + suffix.size() + part.size());
  while (line.size() < target) line += part;
  return line + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (set_up(), true);
  (void)ready;
  if (size > 4096) return -1;
  std::string sentence = long_line_of(fuzzing::text_of(data, size));
  // A sentence is one line of the command level: it holds no newline.
  for (char& c : sentence)
    if (c == '\n' || c == '\r') c = ' ';
  fuzzing::guarded([&] { clexec(sentence, ClexecMode::sentence); });
  return 0;
}
