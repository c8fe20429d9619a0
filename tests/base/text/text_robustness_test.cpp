// Any byte string, at any length, is safe in every function on text and numbers: each gives a
// result or a numbered message. Run under the sanitizers, this catches reads past the end.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/fake_text_locale.h"
#include "base/numbers/byte_order.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "base/values/decimal.h"

namespace kestrune {
namespace {

// Bytes that the parsers treat specially turn up often, so that deep paths are reached.
std::string random_text(std::mt19937_64& random) {
  static constexpr STR interesting = "0123456789+-.eE \t,\"'\\%_x\xC3\xE2\xA9\xF7\xFB\xFC\xFD\xFE\xFF";
  const std::size_t length = random() % 4 == 0 ? random() % 400 : random() % 24;
  std::string s(length, '\0');
  for (char& c : s)
    c = random() % 3 == 0 ? static_cast<char>(random()) : interesting[random() % interesting.size()];
  // Give the text its own allocation of exactly its size, so that a read past it is seen.
  return std::string(s.data(), s.size());
}

void exercise(STR a, STR b, std::mt19937_64& random) {
  const int n = static_cast<int>(random() % 7) - 2;
  (void)stfori(a);
  (void)STRparse_number(a);
  (void)STRparse_number2(a);
  (void)stf(a);
  (void)numform(a);
  (void)intform(a);
  (void)STRtoi(a);
  (void)STRtonumber(a, true);
  (void)atonumber(std::string(a).c_str());
  const double x = stf(a);
  (void)dtoa(x, n * 3);
  (void)dtoa_fixed(x, n, true, true);
  for (DecimalOp op :
       {DecimalOp::add, DecimalOp::subtract, DecimalOp::multiply, DecimalOp::divide, DecimalOp::remainder}) {
    const std::string r = str_arith(a, b, op);
    ASSERT_FALSE(stfori(r).stop) << r;
  }
  (void)strnum_cmp(a, b);
  (void)strnum_abs(a);
  (void)strnum_negate(a);
  (void)strnum_is_long(a);
  (void)list_sum_int(a, n > 0);
  (void)list_sum_real(a, n > 0);
  (void)list_min(a);
  (void)list_max(a);
  for (int code : {0, 377, 378, 518, 519, 507}) (void)num_parse(a, code, n > 1, n > 0);

  (void)STRcmp(a, b);
  (void)STRncmp(a, b, n);
  (void)STRdiff(a, b);
  std::string s(a);
  ltu(s);
  lower(s);
  STRlower_marks(s);
  (void)STRrepeat(a, n);
  (void)STRrchr(a, b.empty() ? ',' : b.front());
  char buffer[8];
  (void)STRscpy(buffer, a);

  (void)sindex(a, b.substr(0, 3), n);
  (void)str_index_n_overlap(a, b.substr(0, 2), n);
  (void)mem_index_n(a, b.substr(0, 2), n);
  (void)mem_find(a, b.substr(0, 4));
  (void)STRspn(a, b);
  (void)str_span_set(a, b);
  Tokenizer walk(a);
  for (int i = 0; i < 4; ++i) {
    (void)walk.token(b.substr(0, 2));
    (void)walk.field(b.substr(0, 2));
    (void)walk.quoted(" ", "\"'");
    (void)walk.rest(",");
  }
  std::string t(a);
  trim(t);
  trimf(t);
  trimb(t);
  ptrim(t, b, a.substr(0, 1));
  str_fold_case(t);
  (void)convert(a, b, b.substr(b.size() / 2));
  (void)soundex(a);
  (void)dtx(a);
  (void)xtd64(a);
  (void)sqlpmconv(a, b.substr(0, 1));
  if (a.size() >= 8) {
    (void)Getword(a.data(), n);
    (void)Getshort(a.data(), n);
    (void)Getlong(a.data(), n);
  }
}

TEST(TextRobustness, AnyBytesAreSafeEverywhere) {
  std::mt19937_64 random(2026);
  const int saved = settings().exact_digits;
  ::testing::internal::CaptureStderr();  // the warnings that bad input gives
  for (int round = 0; round < 3; ++round) {
    settings().exact_digits = round == 1 ? 40 : 15;
    std::optional<testing::FakeTextLocale> locale;
    if (round == 2) {
      locale.emplace();
      locale->character_types = true;
      locale->point = std::string(1, ',');
    }
    for (int i = 0; i < 4000; ++i) {
      const std::string a = random_text(random);
      const std::string b = random_text(random);
      exercise(a, b, random);
      if (HasFatalFailure()) break;
    }
  }
  (void)::testing::internal::GetCapturedStderr();
  settings().exact_digits = saved;
}

}  // namespace
}  // namespace kestrune
