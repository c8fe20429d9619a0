// The stored forms of programs: object files and compiled dictionary items, whole and damaged.
#include <gtest/gtest.h>

#include <fstream>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "interp/code/itype.h"
#include "interp/code/object_codec.h"
#include "interp/code/verify.h"
#include "interp/machine/opcodes.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"
#include "support/temp_dir.h"

namespace kestrune::test {
namespace {

using Operand = CodeBuilder::Operand;

// A program with every kind of section: constants of each type, COMMON, symbols and a jump.
Program sample_program() {
  Assembler code;
  const Operand x = code.local("X");
  const Operand out = code.argument("OUT");
  (void)code.common("TOTALS", 2);
  const CodeBuilder::Label end = code.new_label();
  code.emit("move", {code.text("a\xFE"
                               "b"),
                     x});
  code.emit("move", {code.integer(-7), out});
  code.emit("move", {code.number(2.5), out});
  code.emit("move", {code.constant(VAR::of_null()), out});
  code.emit_jump("jump", end);
  code.place(end);
  code.emit("move", {x, out});
  Program p = code.finish("SAMPLE");
  p.stamp = 0x12345678;
  return p;
}

void expect_same(const Program& a, const Program& b) {
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.local_count, b.local_count);
  EXPECT_EQ(a.argument_count, b.argument_count);
  ASSERT_EQ(a.constants.size(), b.constants.size());
  for (std::size_t i = 0; i < a.constants.size(); ++i) {
    EXPECT_EQ(a.constants[i].type(), b.constants[i].type());
    EXPECT_EQ(a.constants[i].string(), b.constants[i].string());
    EXPECT_EQ(a.constants[i].integer(), b.constants[i].integer());
    EXPECT_EQ(a.constants[i].number(), b.constants[i].number());
  }
  ASSERT_EQ(a.commons.size(), b.commons.size());
  EXPECT_EQ(a.commons[0].name, b.commons[0].name);
  EXPECT_EQ(a.commons[0].count, b.commons[0].count);
}

TEST(ObjectFile, RoundTripsWithTheFixedHeaderWords) {
  const Program program = sample_program();
  const std::string bytes = encode_object_file(program);
  ASSERT_GE(bytes.size(), catalogue_header_size + object_header_size);
  const std::optional<std::string> header = object_header_of(bytes);
  ASSERT_TRUE(header);
  auto word16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>((*header)[at]) |
                                 (static_cast<unsigned char>((*header)[at + 1]) << 8));
  };
  EXPECT_EQ(word16(0), 0xACE1u);
  EXPECT_EQ(word16(10), program.argument_count);
  EXPECT_EQ(word16(48) | (word16(50) << 16), 0x12345678u);

  Decoded<Program> decoded = decode_object_file(bytes);
  ASSERT_TRUE(std::holds_alternative<Program>(decoded)) << std::get<CodecProblem>(decoded).what;
  const Program& back = std::get<Program>(decoded);
  expect_same(program, back);
  EXPECT_EQ(back.name, "SAMPLE");
  EXPECT_EQ(back.stamp, 0x12345678u);
  EXPECT_EQ(back.symbols, program.symbols);
  EXPECT_FALSE(verify_program(back));
}

TEST(CompiledItem, CodeIsTheSameWhateverTheNameOrStamp) {
  Program a = sample_program();
  Program b = sample_program();
  b.name = "OTHER";
  b.stamp = 99;
  EXPECT_EQ(encode_itype_code(a), encode_itype_code(b));

  const std::string item = std::string(
                               "I\xFE"
                               "X") +
                           std::string(17, '\xFE') + itype_stamp_field_text() + "\xFE" + encode_itype_code(a);
  int status = -1;
  const ProgramRef loaded = loaditype(item, &status);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(loaded->is_itype);
  expect_same(a, *loaded);
  EXPECT_EQ(itype_stamp_field_text(), std::to_string((0xACE2u << 16) | 1306u) +
                                          "\xFD"
                                          "17");

  std::string with_count = item;
  std::size_t at = 0;
  for (int marks = 0; marks < 15; ++marks) at = with_count.find('\xFE', at) + 1;
  with_count.insert(at,
                    "\xFD"
                    "3");
  const ProgramRef counted = loaditype(with_count);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->accumulators, 3) << "field 16, value 2";
}

std::string item_of(const Program& program) {
  return std::string(
             "I\xFE"
             "X") +
         std::string(17, '\xFE') + itype_stamp_field_text() + "\xFE" + encode_itype_code(program);
}

// The result of an item is what it leaves in @ANS; @RECORD and @ID are the record's while it
// runs and come back afterwards.
TEST(CompiledItem, EvaluatesToAnsWithTheRecordAndIdInPlace) {
  install_opcode_handlers();
  const int ans = find_at_variable("@ANS").value();
  Assembler code;
  const Operand id = code.local();
  code.emit("at_load", {id}).literal(at::id);
  code.emit("at_store", {id}).literal(static_cast<std::uint16_t>(ans));
  const ProgramRef program = loaditype(item_of(code.finish("")));
  ASSERT_TRUE(program);
  ATvar[at::id].store_string("outer");
  Layer layer(LayerKind::verb);
  EXPECT_EQ(EvalItype(program, "a record", "KEY1"), "KEY1");
  EXPECT_EQ(ATvar[at::id].string(), "outer");

  Assembler runs_sentence;
  runs_sentence.emit("execute", {runs_sentence.text("WHO")});
  const ProgramRef bad = loaditype(item_of(runs_sentence.finish("")));
  ASSERT_TRUE(bad);
  try {
    (void)EvalItype(bad, "", "K");
    FAIL() << "an item cannot run a sentence";
  } catch (const FatalUnwind& unwind) {
    EXPECT_EQ(unwind.status, msg::itype_ran_sentence.number);
  }
  EXPECT_EQ(ATvar[at::id].string(), "outer");
}

TEST(CompiledItem, ItemsWithoutUsableCodeSayWhy) {
  const std::string code = encode_itype_code(sample_program());
  const std::string head = std::string(17, '\xFE');
  const struct {
    std::string item;
    int status;
  } cases[] = {
      {"D\xFE"
       "1",
       20203},
      {"I\xFE"
       "X",
       40030},
      {"I" + head +
           "\xFE"
           "12\xFE" +
           code,
       40030},
      {"I" + head + "\xFE" + std::to_string((0xACE2u << 16) | 1200u) + "\xFE" + code, 20202},
      {"I" + head + "\xFE" + itype_stamp_field_text() + "\xFE" + code.substr(0, 90), 20332},
  };
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_FALSE(loaditype(c.item, &status));
    EXPECT_EQ(status, c.status) << c.status;
  }
}

// Every cut and every flipped byte gives a numbered refusal or a program that passes the check,
// never a crash; sanitizer builds make a wild read fail here.
TEST(ObjectFile, DamagedBytesAreRefusedOrStillSound) {
  const std::string bytes = encode_object_file(sample_program());
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    Decoded<Program> decoded = decode_object_file(STR(bytes).substr(0, cut));
    EXPECT_TRUE(std::holds_alternative<CodecProblem>(decoded)) << "cut at " << cut;
  }
  int refused = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      Decoded<Program> decoded = decode_object_file(damaged);
      if (const Program* p = std::get_if<Program>(&decoded)) {
        if (verify_program(*p)) ++refused;
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(Verifier, RefusesCodeThatCouldGoWrong) {
  install_opcode_handlers();
  const auto with_code = [](std::vector<std::uint16_t> code) {
    Program p = sample_program();
    p.code = std::move(code);
    return p;
  };
  const std::uint16_t move = 2 * static_cast<std::uint16_t>(*find_opcode("move"));
  const std::uint16_t jump = 2 * static_cast<std::uint16_t>(*find_opcode("jump"));
  const std::uint16_t stop = 2 * static_cast<std::uint16_t>(*find_opcode("stop"));
  const Program base = sample_program();
  const auto constant = static_cast<std::uint16_t>(base.first_constant());
  const auto beyond = static_cast<std::uint16_t>(base.operand_count());
  const struct {
    std::vector<std::uint16_t> code;
    const char* why;
  } cases[] = {
      {{}, "no code"},
      {{2 * 900, stop}, "unknown opcode"},
      {{move, 1}, "cut short"},
      {{move, constant, 1}, "runs past its end"},
      {{move, beyond, 1, stop}, "outside"},
      {{move, 0, 1, stop}, "outside"},
      {{move, 1, constant, stop}, "constant"},
      {{jump, 1, 0, stop}, "no instruction"},
      {{jump, 40, 0}, "no instruction"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> problem = verify_program(with_code(c.code));
    ASSERT_TRUE(problem) << c.why;
    EXPECT_NE(problem->find(c.why), std::string::npos) << *problem;
  }
  EXPECT_FALSE(verify_program(with_code({move, constant, 1, jump, 0, 0})));
}

TEST(Verifier, StepsOverTheInputsThatTheVariantWordReads) {
  install_opcode_handlers();
  const Program base = sample_program();
  const auto constant = static_cast<std::uint16_t>(base.first_constant());
  const std::uint16_t trim = 2 * static_cast<std::uint16_t>(*find_opcode("vec_trim"));
  const std::uint16_t stop = 2 * static_cast<std::uint16_t>(*find_opcode("stop"));
  const auto with_code = [&](std::vector<std::uint16_t> code) {
    Program p = base;
    p.code = std::move(code);
    return verify_program(p);
  };
  // TRIMS(x) reads one input; its variant TRIMS(x, characters, mode) three, then the result.
  EXPECT_FALSE(with_code({trim, constant, 1, stop}));
  EXPECT_FALSE(with_code({static_cast<std::uint16_t>(trim | 1), constant, constant, constant, 1, stop}));
  // Stepping the variant by the plain layout would take the mode for the result, a constant.
  const std::optional<std::string> short_step = with_code({trim, constant, constant, constant, 1, stop});
  ASSERT_TRUE(short_step);
  EXPECT_NE(short_step->find("constant"), std::string::npos) << *short_step;
  // The variant's result word is checked where it is.
  const std::optional<std::string> into_constant =
      with_code({static_cast<std::uint16_t>(trim | 1), constant, constant, constant, constant, stop});
  ASSERT_TRUE(into_constant);
  EXPECT_NE(into_constant->find("constant"), std::string::npos) << *into_constant;
  EXPECT_TRUE(with_code({static_cast<std::uint16_t>(trim | 1), constant, constant, 1, stop}));

  // And the loaded variant runs through the loop with its three inputs.
  const std::string vm = "\xFD";
  const struct {
    const char* mode;
    std::string want;
  } modes[] = {
      {"B", "a" + vm + "b"}, {"L", "a*" + vm + "b**"}, {"T", "**a" + vm + "*b"}, {"X", "**a*" + vm + "*b**"}};
  for (const auto& c : modes) {
    const OpcodeOutcome out =
        run_opcode({"vec_trim", {text("**a*" + vm + "*b**"), text("*"), text(c.mode)}, /*variant=*/true});
    ASSERT_FALSE(out.fatal) << *out.fatal;
    EXPECT_EQ(out.outputs[0].string(), c.want) << c.mode;
  }
}

TEST(ObjectFile, TheLoaderReportsAFileThatIsNotObjectCode) {
  testing::TempDir dir;
  const std::string path = dir / "PROG";
  std::ofstream(path) << "PRINT 'HELLO'";
  Layer layer(LayerKind::verb);
  EXPECT_FALSE(load_program_file(path, dir.path(), "PROG"));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << encode_object_file(sample_program());
  const ProgramRef loaded = load_program_file(path, dir.path(), "PROG");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(load_program_file(path, dir.path(), "PROG"), loaded) << "the cache gives the same program";
}

}  // namespace
}  // namespace kestrune::test
