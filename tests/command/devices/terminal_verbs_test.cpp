#include "command/devices/terminal_verbs.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/values/at_variables.h"
#include "command/verb_fixture.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

using TerminalVerbs = testing::VerbTest;

TEST_F(TerminalVerbs, SizesGoToTheTerminalAndItsChannel) {
  ASSERT_NE(Pctrl[0].unit, nullptr);
  ASSERT_EQ(run("TERM 80,24"), 0);
  EXPECT_EQ(term.width, 80);
  EXPECT_EQ(term.length, 24);
  const PrintUnit& u = *Pctrl[0].unit;
  EXPECT_EQ(u.width, 80);
  // Standard output is no terminal here: the page keeps no line for a pause.
  ASSERT_FALSE(u.flags & pu::pause);
  EXPECT_EQ(u.body_lines, 24 - u.top_margin - u.bottom_margin - u.heading_lines - u.footing_lines);

  EXPECT_EQ(run("TERM 11"), -1);
  EXPECT_EQ(term.width, 80) << "a refused width is left alone";
  EXPECT_EQ(run("TERM ,5"), -1);
  EXPECT_EQ(run("TERM ,,,,,,,40000"), -1);
}

TEST_F(TerminalVerbs, ASizeNotGivenComesFromTheDescription) {
  ASSERT_EQ(chg_ttype("dumb"), 0);
  ASSERT_NE(Terminfo, nullptr);
  const TerminalDescription& d = *Terminfo;
  const int columns = d.numbers[cap::columns] -
                      (d.booleans[cap::auto_right_margin] && !d.booleans[cap::newline_glitch] ? 1 : 0);
  ASSERT_GT(columns, 0) << "the description gives the width";
  ASSERT_EQ(run("TERM 100,30"), 0);
  EXPECT_EQ(term.width, 100);
  ASSERT_EQ(run("TERM ,,,,3"), 0);
  EXPECT_EQ(term.width, columns) << "no width given: the description's, less the wrapping column";
  EXPECT_EQ(Pctrl[0].unit->width, columns);
  EXPECT_EQ(term.length, d.numbers[cap::lines] > 0 ? d.numbers[cap::lines] : 30);
}

TEST_F(TerminalVerbs, LineEndCodesAreReadBackThroughTheTable) {
  const struct {
    const char* sentence;
    const char* shown;
  } cases[] = {{"TERM ,,,9", "Line end  7"},
               {"TERM ,,,4", "Line end  4"},
               {"TERM ,,,-3", "Line end  0"},
               {"TERM ,,,6", "Line end  6"}};
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.sentence), 0) << c.sentence;
    screen();
    ASSERT_EQ(run("TERM"), 0);
    EXPECT_NE(screen().find(c.shown), std::string::npos) << c.sentence;
  }
}

TEST_F(TerminalVerbs, TheEjectCodeChoosesThePageEjects) {
  ASSERT_EQ(run("SETPTR 0,80,60,0,0,1,BRIEF"), 0);
  clrs = "\x1b[H\x1b[J";
  ASSERT_EQ(run("TERM ,,,,0"), 0);
  EXPECT_EQ(Pctrl[0].unit->form_feed, "\r\n");
  EXPECT_EQ(Pctrl[1].unit->form_feed, "\n");
  EXPECT_EQ(term_modes & 8, 0u);
  ASSERT_EQ(run("TERM ,,,,3"), 0);
  EXPECT_EQ(Pctrl[0].unit->form_feed, clrs);
  EXPECT_EQ(Pctrl[1].unit->form_feed, "\f");
  EXPECT_NE(term_modes & 8, 0u);
  screen();
  ASSERT_EQ(run("TERM"), 0);
  EXPECT_NE(screen().find("Eject     3"), std::string::npos);
}

TEST_F(TerminalVerbs, MapsNeedNationalLanguageSupport) {
  const int saved = NLSon;
  NLSon = 0;
  EXPECT_EQ(run("TERM ,,,,,,,,UTF8,UTF8"), -1);
  EXPECT_NE(screen().find("national language support"), std::string::npos);
  NLSon = saved;
}

TEST_F(TerminalVerbs, ATypeChangeIsSeenByEveryExecuteInProgress) {
  const std::uint64_t before = terminal_type_changes;
  ASSERT_EQ(chg_ttype("dumb"), 0);
  EXPECT_EQ(str_load(ATvar[at::term_type]).view(), "dumb");
  EXPECT_STREQ(std::getenv("TERM"), "dumb");
  EXPECT_EQ(terminal_type_changes, before + 1) << "an EXECUTE that started before builds its keys again";
  ASSERT_EQ(run("TERM 100,30,,,,,,,dumb"), 0);
  EXPECT_EQ(term.width, 100) << "a width given stays after the type changes";
  EXPECT_EQ(terminal_type_changes, before + 2);
}

class Divert : public testing::VerbTest {
 protected:
  void SetUp() override {
    VerbTest::SetUp();
    std::filesystem::create_directory(dir_ / "OUT");
    put("OUT", "F\xFE" + dir_ / "OUT");
    put("PLAIN", "F\xFE" + dir_ / "VOC");
  }
  std::string record(const std::string& name) {
    flush_all_output();
    std::ifstream in(dir_ / ("OUT/" + name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Divert, CopiesTheTerminalIntoARecordAndStops) {
  ASSERT_EQ(run("DIVERT.OUT ON OUT LOG"), 0);
  EXPECT_TRUE(output_switches.divert);
  ASSERT_EQ(run("DISPLAY", "DISPLAY first"), 0);
  ASSERT_EQ(run("DIVERT.OUT PAUSE"), 0);
  ASSERT_EQ(run("DISPLAY", "DISPLAY hidden"), 0);
  ASSERT_EQ(run("DIVERT.OUT RESUME"), 0);
  ASSERT_EQ(run("DISPLAY", "DISPLAY second"), 0);
  ASSERT_EQ(run("DIVERT.OUT OFF"), 0);
  ASSERT_EQ(run("DISPLAY", "DISPLAY after"), 0);
  const std::string kept = record("LOG");
  EXPECT_NE(kept.find("first"), std::string::npos) << kept;
  EXPECT_NE(kept.find("second"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("hidden"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("after"), std::string::npos) << kept;
  EXPECT_EQ(run("DIVERT.OUT PAUSE"), -1) << "nothing is diverted";

  ASSERT_EQ(run("DIVERT.OUT ON OUT LOG APPEND"), 0);
  ASSERT_EQ(run("DISPLAY", "DISPLAY third"), 0);
  ASSERT_EQ(run("DIVERT.OUT OFF"), 0);
  EXPECT_NE(record("LOG").find("first"), std::string::npos) << "appended";
  ASSERT_EQ(run("DIVERT.OUT ON OUT LOG TRUNC"), 0);
  ASSERT_EQ(run("DIVERT.OUT OFF"), 0);
  EXPECT_EQ(record("LOG"), "");
}

TEST_F(Divert, RefusalsLeaveNothingDiverted) {
  const struct {
    const char* sentence;
    const char* said;
  } cases[] = {{"DIVERT.OUT ON OUT LOG BADWORD", "BADWORD"},        {"DIVERT.OUT ON", "No file"},
               {"DIVERT.OUT ON OUT", "name of the record"},         {"DIVERT.OUT ON NOWHERE LOG", "NOWHERE"},
               {"DIVERT.OUT ON PLAIN LOG", "not a directory file"}, {"DIVERT.OUT SIDEWAYS", "SIDEWAYS"}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.sentence), -1) << c.sentence;
    EXPECT_NE(screen().find(c.said), std::string::npos) << c.sentence;
    EXPECT_FALSE(output_switches.divert) << c.sentence;
    EXPECT_FALSE(divert_path().has_value()) << c.sentence;
  }
}

TEST_F(TerminalVerbs, SetTelnetNeedsItsTwoWords) {
  EXPECT_EQ(run("SET.TELNET"), 1);
  EXPECT_EQ(run("SET.TELNET NODELAY"), 1);
  EXPECT_EQ(run("SET.TELNET DELAY ON"), 1);
  EXPECT_EQ(run("SET.TELNET nodelay on"), 1) << "no network session: the sockets refuse";
}

// A session that came in over the network: both ends of a loopback connection.
TEST_F(TerminalVerbs, SetTelnetSwitchesTheDelayOfBothSockets) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  const auto no_delay = [](int fd) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value != 0;
  };
  socket_stdin = served;
  socket_stdout = client;
  EXPECT_EQ(run("SET.TELNET NODELAYED on"), 0) << "the word needs only begin with NODELAY";
  EXPECT_TRUE(no_delay(served) && no_delay(client));
  EXPECT_EQ(run("SET.TELNET nodelay OFF"), 0);
  EXPECT_FALSE(no_delay(served) || no_delay(client));
  socket_stdout = -1;
  EXPECT_EQ(run("SET.TELNET NODELAY ON"), 1) << "one socket refused";
  socket_stdin = -1;
  for (const int fd : {listener, client, served}) ::close(fd);
}

}  // namespace
}  // namespace kestrune
