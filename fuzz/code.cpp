// Expressions and object code. The first byte picks what the rest is:
//   0: an expression, compiled against a small dictionary and, when it compiles, loaded and run;
//   1: an expression, a zero byte and changes: the compiled item is damaged by the changes and
//      handed to the checking loader (`loaditype`);
//   2: the same, but the code goes into an object file loaded by name (`loadsub`).
// A change is three bytes: a 16-bit offset into the bytes and a value they are exclusive-ored
// with. Whatever the loader accepts runs with a limit on its instructions; instructions that
// reach files, devices, other programs or sentences stop the run, so no input leaves the
// process.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/msg.h"
#include "expr/compiler.h"
#include "expr/item.h"
#include "fuzz_support.h"
#include "interp/code/itype.h"
#include "interp/code/object_codec.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"

using namespace kestrune;
using fuzzing::voc;

namespace {

class SmallDictionary : public expr::Dictionary {
 public:
  std::optional<std::string> item(STR name) override {
    const auto found = items_.find(std::string(name));
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string> items_ = {
      {"NAME", voc({"D", "1", "", "NAME", "10L", "S"})},
      {"QTY", voc({"D", "2", "MD0", "QTY", "5R", "M"})},
      {"PRICE", voc({"D", "3", "MD2", "PRICE", "8R", "M"})},
      {"TOTAL", voc({"I", "QTY * PRICE", "MD2", "TOTAL", "10R", "M"})},
      {"LOOP", voc({"I", "LOOP + 1", "", "LOOP", "5R", "S"})},
  };
};

const std::set<std::string> stopping_opcodes = {
    "open", "close", "read", "readu", "readl", "readv", "write", "writeu", "writev", "delete", "release",
    "iselect", "readnext", "clearselect_list", "openseq", "openpseq", "opendev", "readseq", "writeseq",
    "closeseq", "fileinfo", "filestatus", "ioclause", "printon", "print", "crt", "printer", "input", "sleep",
    "call", "call_var", "execute", "perform", "chain",
    // The statements that act on the process, its terminal and its locks.
    "abort", "assign", "echo", "errmsg", "printerr", "ilprompt", "lock", "lockelse", "unlock", "unlock_all",
    "procwrite", "nlslcsetlocale"};

constexpr long step_limit = 20000;
long steps = 0;
std::array<OpcodeHandler, 2 * opcode_limit> real_handlers;
std::array<bool, opcode_limit> stopping{};

// Stands in every slot of the dispatch table: counts the instruction and stops the run at the
// limit or at an instruction that would leave the process.
void counted_step() {
  const int number = opword >> 1;
  if (++steps > step_limit || stopping[number]) fatal(msg::bad_opcode, "FUZZ", number, 0);
  real_handlers[opword]();
}

void set_up() {
  fuzzing::start_account({});
  real_handlers = opcode_handlers;
  for (int number = 0; number < opcode_limit; ++number)
    stopping[number] = stopping_opcodes.contains(std::string(opcodes[number].name));
  for (OpcodeHandler& handler : opcode_handlers) handler = counted_step;
}

const std::string sample_record = voc({"ACME",
                                       "3\xFD"
                                       "4",
                                       "10\xFD"
                                       "20",
                                       "18000"});

void run_item(const ProgramRef& program) {
  if (program == nullptr) return;
  steps = 0;
  fuzzing::guarded([&] { (void)EvalItype(program, sample_record, "1"); });
}

void damage(std::string& bytes, const std::string& changes) {
  if (bytes.empty()) return;
  for (std::size_t at = 0; at + 3 <= changes.size(); at += 3) {
    const std::size_t offset =
        (static_cast<unsigned char>(changes[at]) | static_cast<unsigned char>(changes[at + 1]) << 8) %
        bytes.size();
    bytes[offset] = static_cast<char>(bytes[offset] ^ changes[at + 2]);
  }
}

std::optional<std::string> compiled(const std::string& expression) {
  SmallDictionary dictionary;
  try {
    return expr::compile_expression_item(expression, dictionary, expr::Mode::value);
  } catch (const expr::CompileError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (set_up(), true);
  (void)ready;
  if (size < 1 || size > 4096) return -1;
  const int mode = data[0] % 3;
  const std::string rest = fuzzing::text_of(data + 1, size - 1);
  const std::size_t split = rest.find('\0');
  const std::string expression = mode == 0 ? rest : rest.substr(0, split);
  const std::string changes =
      mode == 0 || split == std::string::npos ? std::string() : rest.substr(split + 1);

  std::optional<std::string> item;
  fuzzing::guarded([&] { item = compiled(expression); });
  if (!item) return 0;
  if (mode == 0) {
    run_item(loaditype(*item));
    return 0;
  }
  if (mode == 1) {
    damage(*item, changes);
    int status = 0;
    run_item(loaditype(*item, &status));
    return 0;
  }
  const ProgramRef loaded = loaditype(*item);
  if (loaded == nullptr) return 0;
  Program program = *loaded;
  program.is_itype = false;
  program.name = "FUZZ.PROGRAM";
  std::string bytes = encode_object_file(program);
  damage(bytes, changes);
  const std::string path = fuzzing::account_dir() + "/FUZZ.PROGRAM";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fuzzing::guarded([&] {
    ProgramRef object;
    int kind = 0;
    if (loadsub("FUZZ.PROGRAM", STR(fuzzing::account_dir()), object, kind) != 0 || object == nullptr) return;
    steps = 0;
    (void)execute(object, 0, nullptr, {}, true);
  });
  unloadprog(nullptr);
  return 0;
}
