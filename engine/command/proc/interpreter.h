#pragma once
// The PROC interpreter's own parts: the process-wide buffers, references to their contents and
// the run of one PROC text, whose commands live in the files beside this one.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/str.h"
#include "file/open/open.h"

namespace kestrune {

/// The unwind code of a PROC that quits (Q, PX, the answer N to PW).
inline constexpr int proc_quit_code = 50004;
/// Calls with return nest no deeper, so that a PROC that calls itself ends with a message.
inline constexpr int proc_call_depth_limit = 100;

namespace proc_mark {
inline constexpr unsigned char segment = 0xFF, field = 0xFE, value = 0xFD, subvalue = 0xFC;
}

/// One of the ten file buffers: a record, its id and the file it belongs to.
struct ProcFileBuffer {
  std::string record;
  std::string id;
  OwnedFile file;  // open while set
};

/// Where a GOSUB or a call with return goes back to.
struct ProcReturnPoint {
  std::size_t position;  // in the PROC text: the end of the calling line
  bool barrier;          // pushed around a PROC called with return
};

/// The buffers and flags of the running PROC, one set per process.
struct ProcBuffers {
  std::array<std::string, 2> input;   // primary, secondary
  int input_selector = 0;             // 0 primary, 1 secondary
  std::size_t pointer = 0;            // the buffer pointer, in the current input buffer
  std::array<std::string, 2> output;  // primary, secondary (the stack)
  int output_selector = 0;            // 1: stack on
  std::array<char, 2> quote{};        // the open quote at the end of each output buffer
  std::array<ProcFileBuffer, 10> files;
  bool trace = false;
  std::vector<ProcReturnPoint> returns;
  bool pqn = false;
  unsigned char separator = proc_mark::field;  // the smallest byte that ends a parameter or a line

  std::string& current_input() { return input[static_cast<std::size_t>(input_selector)]; }
  std::string& current_output() { return output[static_cast<std::size_t>(output_selector)]; }
  /// Whether byte `c` ends a parameter or a line.
  bool ends(char c) const { return static_cast<unsigned char>(c) >= separator; }
};

extern ProcBuffers proc_buffers;
/// The PROC prompt character of IP, IN and IS when the engine prompt is not used.
extern char proc_prompt;

/// A value read from the buffers: a view into them where it can be, else its own text.
class ProcValue {
 public:
  ProcValue() = default;
  static ProcValue in_place(STR view) {
    ProcValue value;
    value.view_ = view;
    return value;
  }
  static ProcValue owned(std::string text) {
    ProcValue value;
    value.text_ = std::move(text);
    value.owned_ = true;
    return value;
  }
  STR view() const { return owned_ ? STR(text_) : view_; }

 private:
  STR view_;
  std::string text_;
  bool owned_ = false;
};

/// The parsed form of a reference.
struct ProcRef {
  enum class Kind { literal, input, output, file, list } kind = Kind::literal;
  int file = 0;    // the file buffer
  int number = 0;  // the field, parameter or list number
  STR literal;
};

/// Whether `c` begins a reference.
inline bool is_ref_char(char c) { return c == '%' || c == '#' || c == '&' || c == '!'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

ProcRef proc_parse_ref(STR text);
ProcValue proc_ref_value(const ProcRef& ref);
void proc_ref_store(const ProcRef& ref, STR text, bool raw);
/// A reference with an optional ":code" (output) or ";code" (input) conversion.
ProcValue proc_apply_conversion(STR text);
/// The value of `text` when it is a reference, else the text itself.
ProcValue proc_resolve_text(STR text);
/// The parameter at the buffer pointer.
STR proc_bp_value();
void proc_bp_replace(STR text, bool raw, bool remove);
/// Blanks and tabs trimmed, inner runs made one field mark; quoted sections kept whole when
/// `quotes`.
std::string proc_normalise(STR text, bool quotes);
/// The value an A operand selects, and its surround character.
ProcValue proc_a_spec(STR operand, char& surround);
/// Makes both output buffers anew.
void proc_fresh_output();

/// The label index of one PROC text: each label's first line, at the text after its digits.
class ProcLabels {
 public:
  void build(STR text, bool pqn);
  std::optional<std::size_t> find(std::int32_t label) const;
  void clear() { built_ = false; }
  bool built() const { return built_; }

 private:
  std::unordered_map<std::int32_t, std::size_t> first_;
  bool built_ = false;
};

/// One line's command: where its letter stands and where the line ends.
struct ProcCommand {
  std::size_t start;  // the command letter
  std::size_t end;    // the line's end mark, or the text's end
};

/// The run of one PROC text by `proc_run`.
class ProcRun {
 public:
  ProcRun(std::string& text, std::string& sentence, std::optional<std::string>& next_record, int depth)
      : text_(text), sentence_(sentence), next_record_(next_record), depth_(depth) {}

  /// Runs from `start_label` (or line 2) to the end. Returns the RTN value.
  int run(int start_label);

  // The interpreter, for the commands.
  STR text() const { return text_; }
  STR rest(const ProcCommand& command, std::size_t skip) const;
  std::size_t line_end(std::size_t from) const;
  /// Continues with the command at `position` of the current line, as after a label.
  void continue_at(std::size_t position) {
    position_ = position;
    resume_ = true;
  }
  void go_to_label(STR label);
  void go_to_line_after(std::size_t position);
  void skip_lines(int count);
  void end_proc() { ended_ = true; }
  [[noreturn]] void invalid();
  /// Replaces the running PROC's text; its labels are indexed again.
  void replace_text(std::string text);
  /// Runs a sentence, or a record as a VOC entry, under the unwind rules of P: the normal end
  /// of the sentence returns, a transfer and every other code unwind on.
  void run_sentence(std::string& sentence, bool record);
  /// Runs the sentence of the primary output buffer, the secondary buffer's text put on the DATA
  /// stack first as its input.
  void run_output();

  int return_value = 0;
  std::optional<std::size_t> mark;
  int alternative = 0;
  int l_channel = 1;

 private:
  bool advance();
  void dispatch(const ProcCommand& command);
  void finish();

  // The commands, by letter.
  void cmd_plus(const ProcCommand&);
  void cmd_minus(const ProcCommand&);
  void cmd_a(const ProcCommand&);
  void cmd_b(const ProcCommand&);
  void cmd_d(const ProcCommand&);
  void cmd_f(const ProcCommand&);
  void cmd_g(const ProcCommand&);
  void cmd_h(const ProcCommand&);
  void cmd_i(const ProcCommand&);
  void cmd_l(const ProcCommand&);
  void cmd_m(const ProcCommand&);
  void cmd_o(const ProcCommand&);
  void cmd_p(const ProcCommand&);
  void cmd_q(const ProcCommand&);
  void cmd_r(const ProcCommand&);
  void cmd_s(const ProcCommand&);
  void cmd_t(const ProcCommand&);
  void cmd_u(const ProcCommand&);
  void cmd_x(const ProcCommand&);
  void cmd_transfer(const ProcCommand&);
  void cmd_call(const ProcCommand&);

  void cmd_if(const ProcCommand&, STR after, bool numeric);
  void cmd_input(const ProcCommand&, STR after);
  void cmd_tape(const ProcCommand&, STR after);
  void cmd_file_buffer(const ProcCommand&, STR after);
  void cmd_fast_buffer(const ProcCommand&, STR after);
  void cmd_stack(const ProcCommand&, STR after);
  void cmd_move(const ProcCommand&, STR after);
  void cmd_multivalue(const ProcCommand&, STR after, bool add);
  void cmd_print_elements(const ProcCommand& command, std::size_t at, bool heading);
  void cmd_go(const ProcCommand&, std::size_t at);
  void gosub_return(int skip);

  friend struct ProcCommandTable;

  std::string& text_;
  std::string& sentence_;
  std::optional<std::string>& next_record_;
  int depth_;
  ProcLabels labels_;
  std::size_t position_ = 0;
  std::size_t command_start_ = 0;
  bool resume_ = false;
  bool ended_ = false;
};

/// Message and unwind helpers shared by the commands.
[[noreturn]] void proc_fatal_label(STR label);

}  // namespace kestrune
