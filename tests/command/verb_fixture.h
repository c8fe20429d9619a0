#pragma once
// Built-in verbs run as the executor runs them: the sentence tokenizer started on the sentence
// and past the verb word, or the sentence cut into words. The terminal is a file, so what a
// verb shows can be read back; the account's VOC holds the keywords the verbs read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command/session/words.h"
#include "command/verbs.h"
#include "device/console.h"
#include "device/print/channel_output.h"
#include "device/print_channel.h"
#include "session_fixture.h"

namespace kestrune::testing {

class VerbTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    screen_path_ = dir_ / "screen";
    fd_ = ::open(screen_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    console_attach(-1, fd_);
    term_mode_set();
    terminal_channel_init();
    set_output(&channel_output());
    const struct {
      const char* word;
      int number;
    } keywords[] = {{"ON", 193},     {"OFF", 194},    {"COUNT", 378},     {"DISPLAY", 258},
                    {"SET", 291},    {"UNSET", 292},  {"INFORM", 280},    {"DEFAULT", 503},
                    {"DICT", 20},    {"NOWAIT", 69},  {"HELPER", 71},     {"BRIEF", 62},
                    {"KEEP", 271},   {"AS", 260},     {"NEXT", 60},       {"COPIES", 264},
                    {"LAST", 279},   {"NOPAGE", 331}, {"DEFER", 266},     {"EJECT.OFF", 262},
                    {"APPEND", 195}, {"TRUNC", 196},  {"PAUSE", 197},     {"RESUME", 198},
                    {"SQUAWK", 36},  {"NOOUT", 62},   {"JOBS.LIST", 259}, {"PRINTER", 265}};
    for (const auto& k : keywords) ASSERT_NO_FATAL_FAILURE(put(k.word, "K\xFE" + std::to_string(k.number)));
  }
  void TearDown() override {
    set_output(nullptr);
    print_channels_reset();
    console = ConsoleState{};
    ::close(fd_);
    SessionTest::TearDown();
  }

  /// Runs the verb of table row `name` on `sentence`, which starts with the verb word.
  int run(STR name, std::string sentence) {
    sentence_ = std::move(sentence);
    const VerbEntry* entry = find_verb(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return -99;
    if (const auto* plain = std::get_if<PlainVerb>(&entry->handler)) {
      (void)start_sentence_words(sentence_);
      return (*plain)();
    }
    std::vector<std::string> words;
    std::istringstream in(sentence_);
    for (std::string word; in >> word;) words.push_back(word);
    return std::get<WordsVerb>(entry->handler)(words);
  }
  /// `run` with the verb word as the row's name.
  int run(std::string sentence) {
    const std::string name = sentence.substr(0, sentence.find(' '));
    return run(name, std::move(sentence));
  }

  /// What the terminal has shown since the last call.
  std::string screen() {
    flush_all_output();
    std::ifstream in(screen_path_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    std::string fresh = all.substr(std::min(all.size(), seen_));
    seen_ = all.size();
    return fresh;
  }

  std::string sentence_;
  std::string screen_path_;
  int fd_ = -1;
  std::size_t seen_ = 0;
};

}  // namespace kestrune::testing
