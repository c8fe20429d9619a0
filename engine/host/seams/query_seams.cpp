#include "host/seams/query_seams.h"

#include <cstdlib>
#include <variant>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "command/accounts/setup.h"
#include "command/dispatch.h"
#include "command/run/continuation.h"
#include "command/run/os_commands.h"
#include "command/session/prompts.h"
#include "command/session/session.h"
#include "command/session/stack.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "exec/change/row_change.h"
#include "exec/run/query_execute.h"
#include "expr/dictionary_file.h"
#include "expr/item.h"
#include "file/descriptor.h"
#include "interp/machine/program.h"
#include "platform/home.h"
#include "query/model/block.h"
#include "query/model/column.h"
#include "query/model/column_default.h"
#include "query/model/dict_item.h"
#include "query/parse/names/file_list.h"
#include "query/parse/query_files.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "xml/output/query_output.h"

namespace kestrune {

namespace {

class CommandServices : public QueryCommandServices {
 public:
  FDESC* voc() override { return VOC.in_use ? &VOC : nullptr; }
  std::string expand_prompts(STR text) override {
    std::string expanded(text);
    ilprompt_expand(expanded, PromptFraming::as_is);
    return expanded;
  }
  // An SQL statement runs on over the lines of the paragraph it is on, or over lines read at
  // the prompt SQL+.
  std::optional<std::string> continuation_line() override {
    if (paragraph_running()) return paragraph_line();
    // A procedure called through SQL has nobody at the terminal: the statement ends there.
    if (in_procedure_call()) return std::string(";");
    return read_continuation_line('+', 1000);
  }
  void keep_sentence(STR sentence) override { (void)history_put(sentence); }
  // SAVE.LIST reads its words from the sentence tokenizer: the line "@ name" stands for a
  // sentence whose verb is "@".
  int save_list(STR name) override {
    const VerbEntry* verb = find_verb("SAVE.LIST");
    const PlainVerb* handler = verb ? std::get_if<PlainVerb>(&verb->handler) : nullptr;
    if (!handler) return -1;
    const std::string line = "@ " + std::string(name);
    (void)start_sentence_words(line);
    return (*handler)();
  }
};

CommandServices services_instance;

// SLIST 'name' in an SQL FROM list: GET.LIST reads its words from the sentence tokenizer, the
// line "X SUPPRESS name" standing for a GET.LIST without its message.
int read_saved_list(STR name) {
  const VerbEntry* verb = find_verb("GET.LIST");
  const PlainVerb* handler = verb ? std::get_if<PlainVerb>(&verb->handler) : nullptr;
  if (!handler) return -1;
  const std::string line = "X SUPPRESS " + std::string(name);
  (void)start_sentence_words(line);
  return (*handler)();
}

// An I-descriptor's code: what its item holds, else the item compiled now against the dictionary
// it was found in (the USING dictionary when there is one), which is left as it is. A mistake in the
// expression is shown where it is.
ProgramRef item_code(const field_ref& ref, STR record, std::int32_t& accumulators) {
  std::string compiled(record);
  ProgramRef code = loaditype(record);
  if (!code) {
    const table_ref* table = ref.scope;
    FDESC* dictionary = !table                    ? nullptr
                        : table->using_dictionary ? table->using_dictionary.get()
                        : table->file             ? table->file->dictionary.get()
                                                  : nullptr;
    if (!dictionary) return nullptr;
    expr::FileDictionary names(*dictionary);
    try {
      compiled = expr::compile_item(record, names, expr::Mode::value);
    } catch (const expr::CompileError& error) {
      fatal(msg::itype_does_not_compile, ref.name, expr::describe(error));
    }
    code = loaditype(compiled);
  }
  accumulators = std::atoi(dyn_extract(compiled, 16, 2, 0).c_str());
  return code;
}

// A definition statement of the SQL interface runs its outside verb: "bin/" and the program
// below the installation for dispatch E, the program itself for U.
int run_definition(STR text, STR program, char dispatch, STR options) {
  const std::string path = dispatch == 'E'
                               ? std::string(getzehome(1).value_or("")) + "/bin/" + std::string(program)
                               : std::string(program);
  int flags = 2;  // D: always
  bool v = false, s = false, r = false;
  for (const char c : options) {
    switch (c) {
      case 'C': flags |= 4; break;
      case 'I': flags |= 1; break;
      case 'N': flags |= 8; break;
      case 'Q': flags |= 32; break;
      case 'T': flags |= 64; break;
      case 'V': v = true; break;
      case 'S': s = true; break;
      case 'R': r = true; break;
      default: break;
    }
  }
  if (dispatch == 'E') flags |= 16;
  return run_external_verb(text, path, {}, v, s, r, flags) == 0 ? 0 : -1;
}

}  // namespace

void plug_query_seams() {
  set_query_command_services(&services_instance);
  set_itype_code_loader(item_code);
  plug_query_tables_close();
  plug_query_execution();
  plug_sql_cursors();
  set_sql_definition_hook(run_definition);
  set_sql_attach_hook([] { return clattach(0); });
  set_sql_environment_hook(ze_init_SQL_environment);
  set_saved_list_reader(read_saved_list);
  set_next_key_source(
      [](query_block& block, table_ref& table) { return next_available_key(block, table, false); });
  set_report_xml_writer(&xml_query_writer());
}

void unplug_query_seams() {
  set_query_command_services(nullptr);
  set_itype_code_loader(nullptr);
  set_block_release_listener(nullptr);
  set_saved_list_reader(nullptr);
  set_next_key_source(nullptr);
  set_report_xml_writer(nullptr);
}

}  // namespace kestrune
