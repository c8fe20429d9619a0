// Random edits of dynamic arrays against a model that splits the text into nested vectors,
// edits those, and joins them again.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/process/settings.h"
#include "base/records/dynamic_array.h"

namespace kestrune {
namespace {

constexpr char FM = '\xFE';
constexpr char VM = '\xFD';
constexpr char SM = '\xFC';
constexpr char level_marks[] = {FM, VM, SM};

std::vector<std::string> split(const std::string& text, char mark) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == mark)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, char mark) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += mark;
    text += parts[i];
  }
  return text;
}

struct Address {
  int n[3];
};

// The 0-rules: a 0 above a non-zero lower number is 1.
Address normalise(int f, int v, int s) {
  if (v == 0 && s != 0) v = 1;
  if (f == 0 && v != 0) f = 1;
  return Address{{f, v, s}};
}

int depth_of(const Address& a) { return a.n[1] == 0 ? 1 : a.n[2] == 0 ? 2 : 3; }

std::optional<std::string> model_extract(const std::string& array, int f, int v, int s) {
  if (f == 0 && v == 0 && s == 0) return std::nullopt;
  const Address a = normalise(f, v, s);
  std::string text = array;
  for (int level = 0; level < depth_of(a); ++level) {
    const std::vector<std::string> parts = split(text, level_marks[level]);
    const int n = a.n[level];
    if (n < 1 || n > static_cast<int>(parts.size())) return std::nullopt;
    text = parts[n - 1];
  }
  return text;
}

enum class Op { replace, insert, replace_keep_empty, insert_keep_empty };

bool inserts(Op op) { return op == Op::insert || op == Op::insert_keep_empty; }
bool keeps_empty(Op op) { return op == Op::replace_keep_empty || op == Op::insert_keep_empty; }

// Picks the element for a number that is missing or negative: pads up to a positive number, and
// for an append fills a trailing empty element (standard) or only an empty container (keep-empty).
std::size_t pick_for_padding(std::vector<std::string>& parts, int n, bool keep_empty) {
  if (n > 0) {
    while (static_cast<int>(parts.size()) < n) parts.emplace_back();
    return static_cast<std::size_t>(n - 1);
  }
  const bool fill = keep_empty ? parts.size() == 1 && parts[0].empty() : parts.back().empty();
  if (!fill) parts.emplace_back();
  return parts.size() - 1;
}

// Sets the value at `a` from `level` down, padding what is missing.
std::string model_pad(const std::string& text, const Address& a, int level, const std::string& value,
                      bool keep_empty) {
  if (level == depth_of(a)) return value;
  std::vector<std::string> parts = split(text, level_marks[level]);
  const std::size_t i = pick_for_padding(parts, a.n[level], keep_empty);
  parts[i] = model_pad(parts[i], a, level + 1, value, keep_empty);
  return join(parts, level_marks[level]);
}

std::string model_edit(const std::string& text, const Address& a, int level, const std::string& value,
                       Op op) {
  std::vector<std::string> parts = split(text, level_marks[level]);
  const int n = a.n[level];
  if (n < 1 || n > static_cast<int>(parts.size())) return model_pad(text, a, level, value, keeps_empty(op));
  const std::size_t i = static_cast<std::size_t>(n - 1);
  if (level + 1 < depth_of(a)) {
    parts[i] = model_edit(parts[i], a, level + 1, value, op);
  } else if (!inserts(op)) {
    parts[i] = value;
  } else if (parts[i].empty() && i + 1 == parts.size()) {
    parts[i] = value;  // the last element is empty: the new value fills it
  } else {
    parts.insert(parts.begin() + static_cast<long>(i), value);
  }
  return join(parts, level_marks[level]);
}

std::string model_change(const std::string& array, int f, int v, int s, const std::string& value, Op op) {
  if (f == 0 && v == 0 && s == 0) {
    f = 1;
    op = keeps_empty(op) ? Op::insert_keep_empty : Op::insert;
  }
  return model_edit(array, normalise(f, v, s), 0, value, op);
}

std::string model_delete(const std::string& array, int f, int v, int s) {
  if ((f == 0 && v == 0 && s == 0) || !model_extract(array, f, v, s)) return array;
  const Address a = normalise(f, v, s);
  std::function<std::string(const std::string&, int)> remove = [&](const std::string& text, int level) {
    std::vector<std::string> parts = split(text, level_marks[level]);
    const std::size_t i = static_cast<std::size_t>(a.n[level] - 1);
    if (level + 1 < depth_of(a))
      parts[i] = remove(parts[i], level + 1);
    else if (parts.size() == 1)
      parts[0].clear();
    else
      parts.erase(parts.begin() + static_cast<long>(i));
    return join(parts, level_marks[level]);
  };
  return remove(array, 0);
}

std::string random_text(std::mt19937& rng, int max_length, bool with_marks) {
  static constexpr char alphabet[] = {'a', 'b', FM, VM, SM};
  const int length = std::uniform_int_distribution<int>(0, max_length)(rng);
  std::uniform_int_distribution<int> pick(0, with_marks ? 4 : 1);
  std::string text;
  for (int i = 0; i < length; ++i) text += alphabet[pick(rng)];
  return text;
}

std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text)
    out += c == FM ? std::string("^") : c == VM ? "]" : c == SM ? "\\" : std::string(1, c);
  return '"' + out + '"';
}

TEST(DynamicArrayModel, RandomEditsAgreeWithSplitAndJoin) {
  std::mt19937 rng(20240131);
  std::uniform_int_distribution<int> field(-1, 6), value(-1, 4), subvalue(-1, 3), op_kind(0, 3);
  for (int round = 0; round < 3000; ++round) {
    // One array edited many times in place, with its field cache carried from call to call.
    std::string array = random_text(rng, 24, true);
    std::string model = array;
    FieldCache cache;
    for (int step = 0; step < 12; ++step) {
      const int f = field(rng), v = value(rng), s = subvalue(rng);
      const std::string n = random_text(rng, 3, step % 4 == 0);
      const std::string where = shown(model) + " at " + std::to_string(f) + "," + std::to_string(v) + "," +
                                std::to_string(s) + " with " + shown(n);
      switch (op_kind(rng)) {
        case 0:
          dyn_replace(array, f, v, s, n, &cache);
          model = model_change(model, f, v, s, n, Op::replace);
          break;
        case 1:
          dyn_insert(array, f, v, s, n, &cache);
          model = model_change(model, f, v, s, n, Op::insert);
          break;
        case 2:
          dyn_delete(array, f, v, s, &cache);
          model = model_delete(model, f, v, s);
          break;
        default: {
          const std::optional<STR> got = dyn_xtract(array, f, v, s, &cache);
          const std::optional<std::string> want = model_extract(model, f, v, s);
          ASSERT_EQ(got.has_value(), want.has_value()) << "extract " << where;
          if (got) {
            ASSERT_EQ(shown(std::string(*got)), shown(*want)) << "extract " << where;
          }
          break;
        }
      }
      ASSERT_EQ(shown(array), shown(model)) << "after an edit of " << where;
    }
  }
}

// Whole fields asked for without a cache are found in one walk of the bytes; long arrays take
// the stretches between marks in larger steps.
TEST(DynamicArrayModel, WholeFieldsWithoutACacheAgreeWithTheModel) {
  std::mt19937 rng(20261229);
  for (int round = 0; round < 2000; ++round) {
    std::string array = random_text(rng, round % 2 ? 200 : 12, round % 5 != 0);
    if (round % 3 == 0) array = std::string(static_cast<std::size_t>(30 + round % 9), 'b') + FM + array;
    for (int f = 1; f <= 9; ++f) {
      const std::optional<STR> got = dyn_xtract(array, f, 0, 0);
      const std::optional<std::string> want = model_extract(array, f, 0, 0);
      const std::string where = shown(array) + " field " + std::to_string(f);
      ASSERT_EQ(got.has_value(), want.has_value()) << where;
      if (got) {
        ASSERT_EQ(shown(std::string(*got)), shown(*want)) << where;
      }
    }
  }
}

// Marks are looked for several bytes at a time: arrays of every length up to a few words, with
// bytes on both sides of each mark's value, the text mark and the segment mark among them. As
// data the segment mark is like any byte; otherwise it ends the field it is in (and so the
// field's values), though it does not start another.
TEST(DynamicArrayModel, MarksAmongOtherHighBytesAreFoundAtEveryPlace) {
  static constexpr char alphabet[] = {'a', '\x7F', '\x80', '\xFA', '\xFB', '\xFF', FM, VM, SM};
  std::mt19937 rng(20261231);
  std::uniform_int_distribution<int> pick(0, 8), data(0, 5);
  for (const bool segment_is_data : {true, false}) {
    settings().segment_mark_is_data = segment_is_data;
    for (int round = 0; round < 3000; ++round) {
      const int length = round % 41;
      std::string array;
      // Marks seldom in some arrays, so that long stretches lie between them.
      for (int i = 0; i < length; ++i) array += alphabet[round % 3 == 0 ? data(rng) : pick(rng)];
      std::string model = array;
      if (!segment_is_data) {
        std::vector<std::string> fields = split(array, FM);
        for (std::string& field : fields) field = field.substr(0, field.find('\xFF'));
        model = join(fields, FM);
      }
      for (int f = 1; f <= 7; ++f)
        for (int v = 0; v <= 4; ++v)
          for (int s = 0; s <= 3; ++s) {
            const std::optional<STR> got = dyn_xtract(array, f, v, s);
            const std::optional<std::string> want = model_extract(model, f, v, s);
            const std::string where = shown(array) + " at " + std::to_string(f) + "," + std::to_string(v) +
                                      "," + std::to_string(s) +
                                      (segment_is_data ? " (segment mark as data)" : "");
            ASSERT_EQ(got.has_value(), want.has_value()) << where;
            if (got) {
              ASSERT_EQ(shown(std::string(*got)), shown(*want)) << where;
            }
          }
    }
  }
  settings().segment_mark_is_data = false;
}

TEST(DynamicArrayModel, EnginesThatCopyAgreeWithTheModel) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> field(-1, 5), value(-1, 4), subvalue(-1, 3);
  for (int round = 0; round < 20000; ++round) {
    const std::string array = random_text(rng, 16, true);
    const std::string n = random_text(rng, 2, false);
    const int f = field(rng), v = value(rng), s = subvalue(rng);
    const std::string where =
        shown(array) + " at " + std::to_string(f) + "," + std::to_string(v) + "," + std::to_string(s);
    ASSERT_EQ(shown(dyn_replace_engine(array, f, v, s, n)),
              shown(model_change(array, f, v, s, n, Op::replace)))
        << where;
    ASSERT_EQ(shown(dyn_replace_engine2(array, f, v, s, n)),
              shown(model_change(array, f, v, s, n, Op::replace_keep_empty)))
        << where;
    ASSERT_EQ(shown(dyn_insert_engine(array, f, v, s, n)), shown(model_change(array, f, v, s, n, Op::insert)))
        << where;
    ASSERT_EQ(shown(dyn_insert_engine2(array, f, v, s, n)),
              shown(model_change(array, f, v, s, n, Op::insert_keep_empty)))
        << where;
    std::string third = array;
    dyn_replace_engine3(third, f, v, s, n);
    ASSERT_EQ(shown(third), shown(model_change(array, f, v, s, n, Op::replace))) << where;
  }
}

}  // namespace
}  // namespace kestrune
