#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/capture.h"
#include "base/messages/catalogue.h"
#include "base/messages/startup_texts.h"
#include "base/msg.h"
#include "base/process/message_source.h"
#include "os/fault.h"
#include "os/file.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::CapturedOutput;

// Pieces as "text" and "|" for each end of line.
std::string pieces_of(STR text, std::vector<MessageArg> args) {
  MessagePieces pieces(text, args);
  std::string out;
  STR piece;
  for (MessagePieces::Kind kind; (kind = pieces.next(piece)) != MessagePieces::Kind::end;)
    out += kind == MessagePieces::Kind::text ? std::string(piece) : std::string("|");
  return out;
}

TEST(MessagePieces, ExpandsTheCataloguesDirectives) {
  const struct {
    std::string_view text;
    std::vector<MessageArg> args;
    std::string_view expected;
  } cases[] = {
      {"file %s, line %i", {"VOC", 12}, "file VOC, line 12"},
      {"%A %b %x %X %c", {-5, 255, 255, -1, 65}, "-5 FF FF FFFFFFFF A"},
      {"%d|%F", {2.5, 1.0 / 3}, "2.5|0.333333333"},
      {"[%(R#5)I]", {42}, "[   42]"},  // a mask justifies the piece
      {"[%(L*4)s]", {"ab"}, "[ab**]"},
      {"%%d", {}, "%d"},
      {"stops here %", {1}, "stops here "},
      {"two\nlines\xFEthree", {}, "two|lines|three"},
      {"%q%i", {7}, "7"},              // an unknown letter takes no argument and prints nothing
      {"%i and %i", {1}, "1 and %i"},  // a directive with no argument left is shown as written
      {"%i", {"text"}, "text"},        // each argument is shown by its own type
      {"%s", {1.5}, "1.5"},
      {"%(R#5", {1}, ""},  // a mask that is not closed ends the text
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_of(c.text, c.args), c.expected) << c.text;
}

TEST(MessagePieces, ABellIsTheBellText) {
  ::setenv("BELL", "<bell>", 1);
  EXPECT_EQ(pieces_of("ring\a!", {}), "ring<bell>!");
}

class NoMessages : public MessageSource {
 public:
  NoMessages() { set_message_source(this); }
  ~NoMessages() override { set_message_source(nullptr); }
  std::optional<std::string> read(int) override { return std::nullopt; }
};

TEST(Readmsg, FindsBuiltInAndSystemTextsAndNamesAMissingOne) {
  EXPECT_EQ(readmsg(msg::not_numeric.number), std::string(msg::not_numeric.text) + "\xFE");
  EXPECT_EQ(readmsg(msg::text_as_given.number), "%n");  // leaves its line open
  EXPECT_EQ(readmsg(2), "No such file or directory\xFE");
  EXPECT_EQ(readmsg(0), "");
  EXPECT_EQ(readmsg(999998), "Message[999998]");
  NoMessages none;
  EXPECT_EQ(readmsg(7), "Message[000007]");
}

TEST(Printmsg, PrintsOnTheChannelAndNotWhenQuiet) {
  CapturedOutput out;
  printmsg(msg::value_not_copyable, 9);
  EXPECT_EQ(out.take(), "A value of this kind (type 9) cannot be copied.\n");
  printmsg_quiet = true;
  printmsg(msg::value_not_copyable, 9);
  printmsg_quiet = false;
  EXPECT_EQ(out.take(), "");
  fmtprint("%i%%\xFE", 5);
  EXPECT_EQ(out.take(), "5%\n");
  EXPECT_EQ(zegetmsg(msg::value_not_copyable.number, 2), "A value of this kind (type 2) cannot be copied.\n");
  EXPECT_EQ(zegetmsg(msg::text_as_given.number, "a\nb"), "a\nb");  // arguments are not scanned
}

TEST(Printmsg, StreamsGetTheDebuggerMarks) {
  std::FILE* stream = std::tmpfile();
  debugger_prefix = "<";
  debugger_suffix = ">";
  ffmtprint(stream, "a%i\n", 1);
  fprintf_fmt(stream, "b");
  fprintmsg(stream, msg::text_as_given.number, "c");
  debugger_prefix.clear();
  debugger_suffix.clear();
  std::rewind(stream);
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof text, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(text, n), "a1\n<b><c>");
}

TEST(StartupTexts, DecodesEscapes) {
  const struct {
    std::string_view text, expected;
  } cases[] = {{"\\101", "A"},       {"\\x41", "A"},   {"\\x4a", "J"},   {"\\q", "q"},      {"\\xz", "xz"},
               {"a\\n\\t", "a\n\t"}, {"end\\", "end"}, {"\\0610", "10"}, {"\\x414", "\x14"}};
  for (const auto& c : cases) EXPECT_EQ(decode_escapes(c.text), c.expected) << c.text;
}

TEST(StartupTexts, LoadsTheLinesOfOnePrefix) {
  testing::TempDir dir;
  std::ofstream(dir / "msg.text") << "ABC0001 other\n"
                                     "DBS0012 \tHello\n"
                                     "DBS0002 two %s\\n\n"
                                     "DBS0002 second two\n"
                                     "DBS0000 skipped\n"
                                     "XYZ0001 ends the prefix\n"
                                     "DBS0003 after the end\n";
  StartupTable table;
  ASSERT_TRUE(initmsg(dir / "msg.text", "DBS", table));
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(table[11], "Hello");
  EXPECT_EQ(table[1], "second two");
  EXPECT_FALSE(table[2].has_value());
  EXPECT_FALSE(table[0].has_value());

  StartupTable untouched = {std::string("kept")};
  EXPECT_FALSE(initmsg(dir / "none", "DBS", untouched));
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(StartupTexts, ComeFromTheHomeOrTheBuiltInText) {
  testing::TempDir dir;
  std::ofstream(dir / "msg.text") << "MKP0001 Home text for %s.\n"
                                     "RMP0001 Removing under %s.\n"
                                     "MKP0002 too late: the MKP lines have ended\n";
  testing::TestProcess process;
  process.home_dir = dir.path();
  forget_startup_texts();
  EXPECT_EQ(startup_message(msg::path_base_not_writable, "/d"), "Home text for /d.");
  EXPECT_EQ(startup_message(msg::path_part_not_directory, "/d/x"),
            "Cannot make the path: /d/x is in the way and is not a directory.\n");
  EXPECT_EQ(startup_message(msg::remove_base_not_writable, "/d"), "Removing under /d.");
  EXPECT_EQ(startup_text("MKP", 9), "Message[MKP0009]\n");
  forget_startup_texts();
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Random bytes, rich in the bytes that the formatters treat specially.
std::string random_text(std::mt19937& random, std::size_t most) {
  static constexpr char specials[] = "%()\\xX0123456789ISDFNCBALaRL#*\n\xFE\xFD\a";
  std::string text(random() % most, '\0');
  for (char& c : text)
    c = random() % 2 ? specials[random() % (sizeof specials - 1)] : static_cast<char>(random() % 256);
  return text;
}

TEST(MessagePieces, AnyByteStringIsSafeAsATextOrAnArgument) {
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    const std::string text = random_text(random, 40);
    const std::string arg = random_text(random, 10);
    const std::vector<MessageArg> args = {MessageArg(arg), MessageArg(-7), MessageArg(1e300)};
    const std::string expanded = expand_message(text, std::span(args).first(round % 4));
    EXPECT_LE(expanded.size(), text.size() * 12 + 2 * arg.size() + 400) << text;
    (void)format_message(text, args);
    (void)decode_escapes(text);
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(InstalledMessages, TheHomesCatalogueComesBeforeTheBuiltInTexts) {
  testing::TempDir home;
  testing::TestProcess process;
  process.home_dir = home.path();
  forget_installed_messages();
  EXPECT_EQ(readmsg(msg::not_numeric.number), std::string(msg::not_numeric.text) + "\xFE");  // none yet
  std::ofstream(home / "SYS.MESSAGE.tsv") << "040024\tNot a number: %s\\xFE\n"
                                             "200042\tline\\none\\\\two\\tend\\q\n"
                                             "200043\tplain words\n"
                                             "bad line\n";
  EXPECT_EQ(readmsg(200042), "Message[200042]");  // a catalogue that could not be read is not tried again
  forget_installed_messages();
  EXPECT_EQ(readmsg(msg::not_numeric.number), "Not a number: %s\xFE");
  EXPECT_EQ(readmsg(200042), "line\none\\two\tend\\q");
  EXPECT_EQ(readmsg(200043), "plain words");
  EXPECT_EQ(readmsg(200042), "line\none\\two\tend\\q") << "read again";
  EXPECT_EQ(readmsg(msg::value_not_copyable.number), std::string(msg::value_not_copyable.text) + "\xFE");
  process.home_dir.clear();
  forget_installed_messages();
}

// A catalogue that exists but cannot be read (a disk error) is the same to the user as none: the
// engine's own texts are shown, and nothing of the file is left open.
TEST(InstalledMessages, AnUnreadableCatalogueGivesTheBuiltInTexts) {
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  testing::TempDir home;
  testing::TestProcess process;
  process.home_dir = home.path();
  std::ofstream(home / "SYS.MESSAGE.tsv") << "040024\tNot a number: %s\\xFE\n";
  std::ofstream(home / "msg.text") << "MKP0001 Cannot write in %s\n";
  for (const std::int64_t nth : {1, 2}) {  // the open, then the read
    forget_installed_messages();
    forget_startup_texts();
    const auto before = open_descriptors();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    EXPECT_EQ(readmsg(msg::not_numeric.number), std::string(msg::not_numeric.text) + "\xFE") << nth;
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    EXPECT_EQ(startup_text(msg::path_base_not_writable), std::string(msg::path_base_not_writable.text))
        << nth;
    os::disarm_fault();
    EXPECT_EQ(open_descriptors(), before) << nth;
  }
  // The system's text of the error itself, which follows a message of a failed call.
  EXPECT_EQ(readmsg(EIO), os::error_text(EIO) + "\xFE");
  process.home_dir.clear();
  forget_installed_messages();
  forget_startup_texts();
}

}  // namespace
}  // namespace kestrune
