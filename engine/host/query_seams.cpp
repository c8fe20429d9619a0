#include "host/query_seams.h"

#include "command/prompts.h"
#include "command/session.h"
#include "command/stack.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "exec/run/query_execute.h"
#include "file/descriptor.h"

namespace kestrune {

namespace {

class command_services : public query_command_services {
 public:
  FDESC* voc() override { return VOC.in_use ? &VOC : nullptr; }
  std::string expand_prompts(STR text) override {
    std::string expanded(text);
    ilprompt_expand(expanded, PromptFraming::as_is);
    return expanded;
  }
  // An SQL statement runs on over lines read at the prompt SQL+.
  std::optional<std::string> continuation_line() override {
    Pprint(0, "SQL");
    return std::string(input('+', 1000, 0));
  }
  void keep_sentence(STR sentence) override { (void)history_put(sentence); }
};

command_services services_instance;

}  // namespace

void plug_query_seams() {
  set_query_command_services(&services_instance);
  plug_query_execution();
}

void unplug_query_seams() { set_query_command_services(nullptr); }

}  // namespace kestrune
