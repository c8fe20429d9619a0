// The screen field editor at a real terminal: a shell in a window of a private tmux server,
// catalogued programs that read a field, keys typed with send-keys and the screen read back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command/shell_terminal.h"
#include "interp/code/object_codec.h"
#include "support/assembler.h"
#include "support/process_state.h"

// Fields name only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrune {
namespace {

// One field read at column 10 of row 5, then "GOT<text>code/trapped" printed.
struct Field {
  std::string opcode = "atinput";
  std::string value;
  int maximum = 20;
  std::string format;
  int start = 0;           // EDITINPUT's starting position
  bool bind_keys = false;  // Ctrl-T a trap (7), Ctrl-E an exit (9), "." the null input
  int prompt = 0;
};

std::string field_program(const std::string& name, const Field& f) {
  test::Assembler code;
  if (f.bind_keys) {
    code.emit("keytrap", {code.integer(20), code.integer(7)});
    code.emit("keyexit", {code.integer(5), code.integer(9)});
    code.emit("in_null", {code.integer('.')});
  }
  const CodeBuilder::Operand text = code.local("T"), exit = code.local("C"), trapped = code.local("R");
  const CodeBuilder::Operand line = code.local("L");
  std::vector<CodeBuilder::Operand> in = {code.integer(10), code.integer(5), code.text(f.value),
                                          code.integer(f.maximum), code.text(f.format)};
  if (f.opcode == "editinput") in.push_back(code.integer(0));
  in.push_back(code.integer(0));
  in.push_back(code.text(""));
  in.push_back(code.integer(f.prompt));
  if (f.opcode == "editinput") in.push_back(code.integer(f.start));
  if (f.opcode == "editinput")
    code.emit(f.opcode,
              {in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], text, exit, trapped});
  else
    code.emit(f.opcode, {in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], text, exit, trapped});
  code.emit("concat", {code.text("GOT<"), text, line});
  code.emit("concat", {line, code.text(">"), line});
  code.emit("concat", {line, exit, line});
  code.emit("concat", {line, code.text("/"), line});
  code.emit("concat", {line, trapped, line});
  code.emit("print", {line, code.integer(1)});
  code.emit("return", {});
  return encode_object_file(code.finish(name));
}

class FieldEditorAtATerminal : public test::ShellOnATerminal {
 protected:
  void SetUp() override {
    ShellOnATerminal::SetUp();
    std::filesystem::create_directories(home_ + "/catdir");
    put_catalogued("REPLACE", {.value = "old", .prompt = '?'});
    put_catalogued("PHONE", {.format = "(###-####)"});
    put_catalogued("AMOUNT", {.maximum = 8, .format = "8R2"});
    put_catalogued("DAY", {.opcode = "editinput", .value = "10000", .maximum = 12, .format = "D2/"});
    put_catalogued("KEYS", {.value = "old", .bind_keys = true});
    put_catalogued("CURSOR", {.opcode = "editinput", .value = "abcdef", .start = 3});
    put_catalogued("WIDE", {.value = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", .maximum = 10});
    put_catalogued("NARROW", {.value = "", .maximum = 10, .format = "5L"});
    socket_ = "fe" + std::to_string(::getpid());
    ::setenv("TMUX_TMPDIR", dir_.path().c_str(), 1);
    const std::string shell = "env ZEHOME='" + home_ + "' TERM=console LC_ALL=" + locale() + " '" +
                              bin_dir() + "/zesh' -a '" + account_ + "'; echo ended > '" + (dir_ / "ended") +
                              "'; sleep 600";
    ASSERT_EQ(tmux({"new", "-d", "-x", "80", "-y", "24", shell}).status, 0);
    ASSERT_TRUE(wait_screen(">")) << screen();
    // The pane's terminal, and the shell that its sh runs.
    std::istringstream pane(tmux({"display", "-p", "#{pane_tty} #{pane_pid}"}).out);
    pid_t sh = 0;
    pane >> tty_ >> sh;
    const std::string children = "/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children";
    ASSERT_TRUE(testing::await([&] { return std::atoi(testing::proc_text(children).c_str()) > 0; }))
        << "the pane runs no shell";
    shell_ = std::atoi(testing::proc_text(children).c_str());
    if (locale() == "C") {
      // A terminal of one byte a character, where the editor edits in place.
      literal("TERM ,,,,,,,,ISO8859-1,,console\r");
      ASSERT_TRUE(wait_screen("console\n>")) << screen();
    }
  }
  void TearDown() override {
    (void)tmux({"kill-server"});
    ShellOnATerminal::TearDown();
  }
  virtual std::string locale() const { return "C"; }

  void put_catalogued(const std::string& name, const Field& f) {
    std::ofstream(home_ + "/catdir/" + name, std::ios::binary) << field_program(name, f);
  }

  struct Ran {
    int status;
    std::string out;
  };
  Ran tmux(const std::vector<std::string>& args) {
    std::string command = "tmux -L " + socket_;
    for (const std::string& a : args) {
      std::string quoted = "'";
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " " + quoted + "'";
    }
    command += " 2>&1";
    Ran r{0, {}};
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
    r.status = ::pclose(p);
    return r;
  }
  void keys(std::initializer_list<std::string> names) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(tmux(args).status, 0);
    settle();
  }
  void literal(const std::string& text) {
    ASSERT_EQ(tmux({"send-keys", "-l", text}).status, 0);
    settle();
  }
  // Waits until the shell has read every key sent and waits for more, and the screen shows what
  // they did: it is the same at two looks 50 ms apart. At most a minute.
  void settle() {
    const int terminal = ::open(tty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0) << tty_;
    const bool waiting = testing::await(
        [&] {
          int unread = 0;
          return ::ioctl(terminal, FIONREAD, &unread) == 0 && unread == 0 &&
                 testing::scheduling_state(shell_) == 'S';
        },
        std::chrono::seconds(60));
    ::close(terminal);
    ASSERT_TRUE(waiting) << "the shell has not taken the keys: " << screen();
    std::string before = screen();
    ASSERT_TRUE(testing::await(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::string now = screen();
          const bool same = now == before;
          before = std::move(now);
          return same;
        },
        std::chrono::seconds(60)));
  }
  std::string screen() { return tmux({"capture-pane", "-p"}).out; }
  std::string row(int n) {
    const std::string s = screen();
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) at = s.find('\n', at) + 1;
    return s.substr(at, s.find('\n', at) - at);
  }
  bool wait_screen(const std::string& text, int seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Runs a catalogued program and waits for its field.
  void run(const std::string& name) {
    literal("CS\r");  // a clean screen for each case
    literal("*" + name + "\r");
  }

  std::string socket_;
  std::string tty_;  // the pane's terminal
  pid_t shell_ = 0;
};

TEST_F(FieldEditorAtATerminal, TheShownValueIsReplacedByTheFirstKeyAndKeptByAMove) {
  run("REPLACE");
  EXPECT_EQ(row(5).substr(9, 4), "?old") << "the prompt before the field: " << screen();
  literal("xy\r");
  ASSERT_TRUE(wait_screen("GOT<xy>0/0")) << screen();
  EXPECT_EQ(row(5).substr(9, 3), " xy") << "the prompt blanked, the new value shown: " << screen();
  run("REPLACE");
  keys({"Right"});
  literal("x\r");
  ASSERT_TRUE(wait_screen("GOT<oxd>0/0")) << screen();
}

TEST_F(FieldEditorAtATerminal, ATemplateSkipsItsLiterals) {
  run("PHONE");
  literal("5551234");
  EXPECT_EQ(row(5).substr(10, 8), "555-1234") << screen();
  literal("\r");
  ASSERT_TRUE(wait_screen("GOT<5551234>")) << screen();
}

TEST_F(FieldEditorAtATerminal, ALetterInANumericFieldIsRefusedAndEditingResumes) {
  run("AMOUNT");
  literal("a\r");
  EXPECT_TRUE(testing::await([&] { return row(23).find("takes a number") != std::string::npos; },
                             std::chrono::seconds(5)))
      << screen();
  keys({"BSpace"});
  literal("42\r");
  ASSERT_TRUE(wait_screen("GOT<42>")) << screen();
  EXPECT_EQ(row(5).substr(10, 8), "   42.00") << screen();
  EXPECT_EQ(row(23).find("takes a number"), std::string::npos) << "the message line is cleared: " << screen();
}

TEST_F(FieldEditorAtATerminal, ADateFieldShowsTheDateAndReturnsTheDay) {
  run("DAY");
  EXPECT_EQ(row(5).substr(10, 8), "05/18/95") << screen();
  literal("01/01/99\r");
  ASSERT_TRUE(wait_screen("GOT<11324>")) << screen();
}

TEST_F(FieldEditorAtATerminal, TrapExitAndNullKeys) {
  run("KEYS");
  literal("new");
  keys({"C-t"});
  ASSERT_TRUE(wait_screen("GOT<old>7/1")) << screen();
  run("KEYS");
  literal("new");
  keys({"C-e"});
  ASSERT_TRUE(wait_screen("GOT<new>9/0")) << screen();
  run("KEYS");
  literal(".\r");
  ASSERT_TRUE(wait_screen("GOT<>0/0")) << screen();
}

TEST_F(FieldEditorAtATerminal, AnArrowSequenceIsOneKeyAndALoneEscapeAnother) {
  run("KEYS");
  keys({"Right", "Right", "Left"});
  literal("X\r");
  ASSERT_TRUE(wait_screen("GOT<oXd>")) << screen();
  run("KEYS");
  keys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  literal("[C\r");  // typed apart from the escape: two characters
  ASSERT_TRUE(wait_screen("GOT<[C>")) << screen();
}

TEST_F(FieldEditorAtATerminal, EditInputGivesTheCursorPositionWithTheCode) {
  run("CURSOR");
  keys({"Right"});
  literal("\r");
  ASSERT_TRUE(wait_screen("GOT<abcdef>768/0")) << screen();
}

// A UTF-8 terminal: the terminal's map gives characters of several bytes and columns, so the
// field is read as a line at its place.
class FieldEditorAtAUtf8Terminal : public FieldEditorAtATerminal {
 protected:
  std::string locale() const override { return "C.UTF-8"; }
};

TEST_F(FieldEditorAtAUtf8Terminal, WideCharactersAreShownAndReplacedByTheirColumns) {
  run("WIDE");
  const std::string shown = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  EXPECT_EQ(row(5).find(shown), 10u) << screen();
  // The first key blanks all six columns of the three characters shown.
  literal("ab");
  EXPECT_EQ(row(5).substr(10), "ab") << screen();
  literal("\xC3\xA9\xE8\xAA\x9E\r");
  ASSERT_TRUE(wait_screen("GOT<ab\xC3\xA9\xE8\xAA\x9E>0/0")) << screen();
  EXPECT_EQ(row(5).find("ab\xC3\xA9\xE8\xAA\x9E"), 10u) << "the value shown again: " << screen();
}

TEST_F(FieldEditorAtAUtf8Terminal, AFieldNarrowerThanItsMaximumTakesItsWidth) {
  run("NARROW");
  EXPECT_NE(row(23).find("5 columns wide"), std::string::npos) << screen();
  literal("abcdefg\r");
  ASSERT_TRUE(wait_screen("GOT<abcde>")) << screen();
}

}  // namespace
}  // namespace kestrune
