#include "interp/machine/levels.h"

#include "base/messages/layer.h"
#include "fmt/format.h"
#include "interp/machine/level.h"

namespace kestrune {

std::optional<RunningProgram> program_of_layer(const Layer& layer) {
  if (layer.kind() != LayerKind::basic_program || layer.context() == nullptr) return std::nullopt;
  const auto* level = static_cast<const Level*>(layer.context());
  // The running level's position is `pc`; a level waiting below it saved its own.
  return RunningProgram{level->program->name, level == Domain ? level->code_offset() : level->resume_offset};
}

std::string call_stack_text() {
  int depth = 0;
  for (const Layer* layer = Layer::innermost(); layer; layer = layer->next())
    if (layer->kind() == LayerKind::basic_program) ++depth;
  std::string text;
  for (const Layer* layer = Layer::innermost(); layer; layer = layer->next()) {
    const std::optional<RunningProgram> program = program_of_layer(*layer);
    if (!program) continue;
    text += fmt::format("{}\xFD{}\xFD{:#x}\xFE", depth--, program->name, program->code_offset);
  }
  return text;
}

int evaluation_pass() { return Domain ? Domain->pass : 0; }

std::optional<std::string> ProgramVariableNames::name_of(const VAR& value) const {
  const Level* level = Domain;
  if (level == nullptr || level->program->symbols.empty()) return std::nullopt;
  int word = -1;
  for (std::size_t i = 1; i < level->vartab.size(); ++i) {
    if (level->vartab[i] == &value) {
      word = static_cast<int>(i);
      break;
    }
  }
  if (word < 0) return std::nullopt;
  // Entries are sorted by first index; an array's entry covers the indexes up to the next one.
  const auto& symbols = level->program->symbols;
  std::optional<std::string> name;
  for (const auto& [symbol, first] : symbols) {
    if (first > word) break;
    name = symbol;
  }
  return name;
}

std::string collect_fm_segments(STR& cursor) {
  if (!cursor.empty() && cursor[0] == mark::field) cursor.remove_prefix(1);
  std::string joined;
  for (;;) {
    const std::size_t end = cursor.find(mark::field);
    const STR field = cursor.substr(0, end);
    cursor.remove_prefix(end == STR::npos ? cursor.size() : end);
    if (field.empty() || field.back() != '_' || cursor.empty()) {
      joined += field;
      return joined;
    }
    joined += field.substr(0, field.size() - 1);
    joined += ' ';
    cursor.remove_prefix(1);
  }
}

}  // namespace kestrune
