// SP.TAPE [printer] [lines]: prints the text on tape unit 0 through print unit 256. With a
// number of lines, those first lines are printed again and again until the user says the form
// is aligned; then the whole text is printed.

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "command/devices/print_unit_verbs.h"
#include "command/session/words.h"
#include "command/terminal_text.h"
#include "command/verbs.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"

namespace kestrune {

namespace {

constexpr int channel = 257;  // print unit 256

bool first_letter_is(STR answer, const std::string& word) {
  return !answer.empty() && !word.empty() &&
         std::toupper(static_cast<unsigned char>(answer[0])) ==
             std::toupper(static_cast<unsigned char>(word[0]));
}

// A word of the sentence, else what the user answers to `prompt` (at most `longest` characters).
std::string word_or_answer(const Message& prompt, int longest) {
  if (const std::optional<STR> word = verb_word()) return std::string(*word);
  printmsg(prompt);
  return std::string(input(0, longest, 0));
}

// The block's text, in the internal character set under NLS, without the NUL bytes that fill it.
std::string read_text_block(int& status) {
  std::string block = MTread(0, status);
  if (status == 0 && tape_mapped(MTfile[0])) {
    bool unmapped = false;
    block = tape_map_text(MTfile[0], block, false, unmapped);
    if (unmapped) warning(msg::tape_text_unmappable);
  }
  const std::size_t end = block.find_last_not_of('\0');
  block.resize(end == std::string::npos ? 0 : end + 1);
  return block;
}

// Opens unit 256 on `printer`, without paging.
void open_printer(const std::string& printer) {
  ChannelEntry& entry = Pctrl[channel];
  if (!entry.unit) {
    entry.unit = std::make_unique<PrintUnit>();
    Pmake(*entry.unit, channel, false);
    entry.unit->flags |= pu::in_use;
    entry.stream = std::make_unique<OutputStream>();
  }
  entry.unit->printer = printer;
  entry.unit->flags &= ~pu::paging_requested;
  (void)Popen(channel);
  entry.unit->flags &= ~pu::paging;
}

// Prints the first `lines` lines of the text, reading blocks as they are used up; the blocks read.
int print_alignment(std::string block, int lines) {
  int blocks = 1, printed = 0;
  std::size_t at = 0;
  while (printed < lines) {
    if (at >= block.size()) {
      int status = 0;
      block = read_text_block(status);
      if (status != 0) {
        printmsg(msg::sp_tape_read_failed, printed, lines);
        break;
      }
      ++blocks;
      at = 0;
    }
    const std::size_t end = block.find('\n', at);
    Pprint(channel, STR(block).substr(at, end == std::string::npos ? std::string::npos : end - at));
    Pcrlf(channel);
    ++printed;
    at = end == std::string::npos ? block.size() : end + 1;
  }
  return blocks;
}

void release_unit() {
  (void)Pclose(channel);
  prtchan_release(channel);
}

// Asks until the answer is Yes or No; true for Yes.
bool form_aligned() {
  for (;;) {
    printmsg(msg::sp_tape_aligned_prompt);
    const std::string answer(input(0, 10, 0));
    if (answer.empty()) {
      printmsg(msg::sp_tape_answer_needed);
      continue;
    }
    return first_letter_is(answer, Yes);
  }
}

int verb_SP_TAPE() {
  const TapeUnit* unit = tape_unit_of(0);
  if (!unit || !unit->device) {
    printmsg(msg::tape_unit_unassigned);
    return -1;
  }
  const std::string printer = word_or_answer(msg::sp_tape_printer_prompt, 32);
  if (printer.empty()) return -1;
  std::optional<STR> given = verb_word();
  int lines = 0;
  for (;;) {
    std::string text;
    if (given) {
      text = std::string(*given);
      given.reset();
    } else {
      printmsg(msg::sp_tape_lines_prompt);
      text = std::string(input(0, 10, 0));
    }
    if (text.empty()) return -1;
    lines = first_letter_is(text, No) ? 0 : std::atoi(text.c_str());
    if (lines >= 0) break;
    printmsg(msg::sp_tape_lines_negative);
  }
  int status = 0;
  try {
    std::string block = read_text_block(status);
    while (lines > 0 && !block.empty()) {
      open_printer(printer);
      const int blocks = print_alignment(block, lines);
      (void)Pclose(channel);
      if (form_aligned()) break;
      (void)MTbackspace(0, blocks);
      block = read_text_block(status);
    }
    printmsg(msg::sp_tape_printing, printer);
    open_printer(printer);
    while (status == 0) {
      if (!block.empty()) {
        Pprint(channel, block);
        Pflush(channel);
      }
      block = read_text_block(status);
    }
  } catch (...) {
    // Broken off (the break key, say): what was printed goes to the printer now, and the unit
    // is free for the next SP.TAPE, which would otherwise add to this job on this printer.
    release_unit();
    throw;
  }
  release_unit();
  return status == 0 ? 0 : tape_errno;
}

const VerbRows spool_tape_verbs{{
    {67, "SP.TAPE", verb_SP_TAPE},
}};

}  // namespace

}  // namespace kestrune
