#include "base/records/dynamic_sum.h"

#include <cmath>
#include <optional>

#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/values/decimal.h"

namespace kestrune {
namespace {

// A double sum that reaches this many switches to decimal text, while it is still exact.
constexpr double exact_limit = 499999999999999.0;

bool is_delimiter(unsigned char b) { return b >= 0xF8; }

int level_of(unsigned char delimiter) { return delimiter & 7; }

std::optional<int> lowest_level(STR text) {
  std::optional<int> lowest;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_delimiter(b) && (!lowest || level_of(b) < *lowest)) lowest = level_of(b);
  }
  return lowest;
}

// The exact text of an integral double sum.
std::string text_of_sum(double sum) {
  if (std::fabs(sum) < 9.0e18 && std::trunc(sum) == sum)
    return std::string(numbertoa(static_cast<std::int64_t>(sum)).view());
  return dtoa(sum, 0);
}

// One run of elements being added.
class RunSum {
 public:
  explicit RunSum(bool exact_switch) : exact_allowed_(exact_switch) {}

  void add(STR element) {
    if (element.size() == 1 && static_cast<unsigned char>(element[0]) == settings().null_byte) return;
    all_null_ = false;
    const ParsedNumber n = STRparse_number(element);
    if (n.stop) return;  // not wholly a number: it counts as 0
    if (!exact_allowed_) {
      sum_ += n.is_integer ? n.integer : n.real;
      return;
    }
    if (!n.long_number.empty()) {
      add_long(n.long_number, n.real);
    } else if (n.is_integer) {
      add_integer(n.integer);
    } else {
      end_exact();
      sum_ += n.real;
    }
  }

  std::string result(int precision) const {
    if (all_null_) return std::string(1, static_cast<char>(settings().null_byte));
    if (exact_) return *exact_;
    return dtoa(sum_, precision);
  }

 private:
  bool at_limit() const { return std::fabs(sum_) >= exact_limit; }

  // The decimal accumulator starts with what has been added so far.
  void start_exact(STR with) {
    exact_ = str_arith(with, text_of_sum(sum_), DecimalOp::add);
    sum_ = 0;
  }

  void add_integer(std::int32_t value) {
    const std::string digits(zeitoa(value).view());
    if (exact_)
      exact_ = str_arith(*exact_, digits, DecimalOp::add);
    else if (at_limit())
      start_exact(digits);
    else
      sum_ += value;
  }

  void add_long(STR digits, double value) {
    if (exact_) {
      exact_ = str_arith(*exact_, digits, DecimalOp::add);
      return;
    }
    std::size_t count = 0;
    for (const char c : digits) count += c >= '0' && c <= '9' ? 1 : 0;
    if (count > 14 || at_limit())
      start_exact(digits);
    else
      sum_ += value;
  }

  // A fraction: the sum goes back to a double for the rest of the run.
  void end_exact() {
    if (exact_) {
      sum_ = stf(*exact_);
      exact_.reset();
    }
    exact_allowed_ = false;
  }

  bool exact_allowed_;
  bool all_null_ = true;
  double sum_ = 0;
  std::optional<std::string> exact_;
};

}  // namespace

std::string dyn_sum(STR text, int precision) {
  const bool exact_switch = settings().exact_digits > 15;
  const std::optional<int> lowest = lowest_level(text);
  std::string out;
  RunSum run(exact_switch);
  std::size_t start = 0;
  for (std::size_t at = 0;; ++at) {
    const bool end = at == text.size();
    if (!end && !is_delimiter(static_cast<unsigned char>(text[at]))) continue;
    run.add(text.substr(start, at - start));
    start = at + 1;
    if (!end && level_of(static_cast<unsigned char>(text[at])) == *lowest) continue;
    out += run.result(precision);
    if (end) break;
    out += text[at];
    run = RunSum(exact_switch);
  }
  return out;
}

}  // namespace kestrune
