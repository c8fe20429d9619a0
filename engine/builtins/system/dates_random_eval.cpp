// DATE, TIME, TIMEDATE, RANDOMIZE, RND, TOTAL, TOTALJUMP, ITYPE, ASSIGNED, UNASSIGNED, and the
// opcodes that must never run.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "base/records/dynamic_sum.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "builtins/operand_rules.h"
#include "builtins/report_totals.h"
#include "interp/code/object_codec.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "interp/machine/stop.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

std::vector<std::vector<double>>* total_accumulators = nullptr;
bool Byexpcalc = false;

namespace {

// The language's own random sequence, apart from the C library's (whose range is wider and whose
// state any library may draw from): a linear congruential generator giving 15-bit numbers,
// seeded with 1 when the process starts, so that every process draws the same numbers until
// RANDOMIZE.
std::uint32_t random_state = 1;

int draw_random() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<int>((random_state >> 16) & 0x7FFF);
}

std::uint32_t clock_seed() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int at_slot(STR name) { return find_at_variable(name).value_or(0); }

/// Seconds since local midnight, with the milliseconds as a fraction, summed as the language
/// has always summed them.
double seconds_of_day() {
  auto now = std::chrono::system_clock::now();
  auto since_epoch = now.time_since_epoch();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  long ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + ms / 1000.0 + local.tm_sec;
}

bool fractional_time() { return DBshmseg != nullptr && shm_config().fractional_time == 1; }

/// The evaluation pass of the running level: 0 outside report evaluation, 1 a detail line,
/// n >= 2 the totals of break level n - 1.
int evaluation_pass() { return Domain != nullptr ? Domain->pass : 0; }

/// The code offset that follows: two words, low half first.
std::uint32_t code_offset() {
  std::uint32_t low = pc[0];
  std::uint32_t high = pc[1];
  pc += 2;
  return low | (high << 16);
}

/// The text of TOTAL's and ITYPE's operand; nothing for the null value.
std::optional<std::string> operand_text(const VAR& value) {
  if (value.type() == VarType::null) return std::nullopt;
  return string_coercion(value).take();
}

// Read as the variable itself, without coercion or warning. In the PICK flavour an integer whose
// assigned mark is clear counts as unassigned too.
bool is_assigned(const VAR& x) {
  if (x.type() == VarType::unassigned) return false;
  return !(Flavor == flavour::pick && x.type() == VarType::integer && !x.assigned_mark());
}

// The loader is silent about an item it cannot load. The program still ends as STOP does, but
// with a word of why.
void report_unloadable(int status) {
  if (status == msg::compiler_too_old.number)
    warning(msg::compiler_too_old, "the I-descriptor", static_cast<int>(itype_revision));
  else if (status == msg::object_code_damaged.number)
    warning(msg::object_code_damaged, "the I-descriptor", "its code does not decode or check");
  else
    warning(msg::itype_has_no_code);
}

}  // namespace

void op_date() { store_integer_result(next_operand(), today()); }

void op_time() {
  double s = seconds_of_day();
  VAR& out = next_operand();
  // The opcode word tells the TIME variant (whole seconds) from SYSTEM(12)'s variant, which
  // wants milliseconds; every other word gives the configured form.
  bool time_opcode = opcode_number() == 210;
  if (time_opcode && opcode_variant()) {
    store_integer_result(out, static_cast<std::int32_t>(s));
  } else if (!time_opcode && opcode_variant()) {
    store_integer_result(out, static_cast<std::int32_t>(s * 1000.0));
  } else if (fractional_time()) {
    store_float_result(out, s);
  } else {
    store_integer_result(out, static_cast<std::int32_t>(s));
  }
}

void op_timedate() { store_text_result(next_operand(), timedate()); }

void op_randomize() {
  VAR& seed = next_operand();
  if (seed.type() == VarType::null) {
    random_state = clock_seed();
    return;
  }
  const std::int32_t v = integer_coercion(seed);
  random_state = v == -1 ? clock_seed() : static_cast<std::uint32_t>(v);
}

void op_rnd() {
  const std::int32_t n = integer_coercion(next_operand());
  const int r = draw_random();
  std::int32_t result = 0;
  if (n > 0) result = r % n;
  if (n < 0) result = -static_cast<std::int32_t>(r % (-static_cast<std::int64_t>(n)));
  store_integer_result(next_operand(), result);
}

void op_total() {
  // The accumulator number is the literal word after the input and output words.
  std::size_t k = pc[2];
  bool have_table = total_accumulators != nullptr && k < total_accumulators->size();
  if (evaluation_pass() >= 2 && have_table) {
    skip_operands(1);
    const std::vector<double>& row = (*total_accumulators)[k];
    std::size_t level = static_cast<std::size_t>(evaluation_pass() - 1);
    store_float_result(next_operand(), level < row.size() ? row[level] : 0.0);
    skip_operands(1);
    return;
  }
  VAR& in = next_operand();
  std::optional<std::string> text = operand_text(in);
  double amount = 0;
  if (text) {
    STR summed_text = *text;
    std::string value;
    if (Byexpcalc) {
      int nv = integer_coercion(ATvar[at_slot("@NV")]);
      value = dyn_extract(summed_text, 1, nv, 0);
      summed_text = value;
    }
    std::string sum = dyn_sum(summed_text, settings().precision);
    if (!dyn_null_result(sum)) {
      std::optional<std::size_t> stop;
      amount = stf(sum, &stop);
      if (stop) {
        warning(msg::non_numeric_operand);
        amount = 0;
      }
    }
  }
  if (evaluation_pass() != 0 && have_table && !(*total_accumulators)[k].empty())
    (*total_accumulators)[k][0] = amount;
  store_text_result(next_operand(), text ? std::move(*text) : std::string());
  skip_operands(1);
}

void op_totaljump() {
  std::uint32_t offset = code_offset();
  if (evaluation_pass() >= 2) pc = Domain->program->code.data() + offset;
}

void op_itype() {
  VAR& in = next_operand();
  if (in.type() == VarType::null) fatal(msg::value_has_no_text, static_cast<int>(VarType::null));
  std::string descriptor = string_coercion(in).take();
  VAR& out = next_operand();
  VAR& ans = ATvar[at_slot("@ANS")];
  if (descriptor.empty()) {
    ans.store_string(STR{});
    ATvar[at::record].store_string(STR{});
    ATvar[at::id].store_string(STR{});
    store_text_result(out, std::string());
    return;
  }
  if (descriptor[0] != 'I' && descriptor[0] != 'i') fatal(msg::itype_not_idescriptor);
  if (count(descriptor, STR("\xFE")) < 15) fatal(msg::itype_not_compiled);
  int load_status = 0;
  ProgramRef code = loaditype(descriptor, &load_status);
  if (!code) report_unloadable(load_status);
  int rc = code ? execute(code, 0, nullptr, {}, false) : -1;
  if (code) unloadprog(code);
  // A descriptor that cannot be loaded or run ends the running program as STOP does.
  if (rc != 0) stop_program();
  // The output may be @ANS itself.
  VAR result = ans;
  out = std::move(result);
}

void op_assigned() {
  const bool assigned = is_assigned(next_operand());
  cond_flag = assigned ? 1 : 0;
  store_integer_result(next_operand(), cond_flag);
}

void op_unassigned() {
  const bool assigned = is_assigned(next_operand());
  cond_flag = assigned ? 0 : 1;
  store_integer_result(next_operand(), cond_flag);
}

void op_nop() {}

void op_braces() { fatal(msg::opcode_never_runs, static_cast<int>(opword)); }
void op_calculate() { op_braces(); }
void op_fcmp() { op_braces(); }

}  // namespace kestrune
