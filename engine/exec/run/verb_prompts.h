#pragma once
// What some retrieval verbs ask the user before they run: the six label settings and the label
// row headings (LIST.LABEL, SORT.LABEL), the file REFORMAT and SREFORMAT write to, and the texts
// SEARCH and ESEARCH look for. Answers come from the DATA stack first, then the terminal.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text/strings.h"
#include "file/open/open.h"
#include "query/model/block.h"

namespace kestrune {

struct FDESC;

/// Checks, once for the process, the message texts that queries take apart: the twelve token
/// descriptions of a syntax error (each ending in a field mark) and the six label prompts.
/// Fatal 10252 with the number of a text that is missing or of another form.
void query_texts_check();
/// The six label prompts of `text`, separated by commas (blanks and tabs after a comma are
/// skipped); none for a missing text or another number of prompts.
std::optional<std::vector<std::string>> label_prompts_of(STR text);
/// Whether `text` holds the twelve token descriptions, each ending in a field mark.
bool token_descriptions_well_formed(STR text);

/// Reads the label settings into the statement and the row headings into its label lines, and
/// sets the vertical form. Fatal 20257 for a setting that is not a number in its range or for
/// labels wider than the print channel's page.
void ask_label_settings(query_block& top, int page_width);

/// Asks for the REFORMAT target and opens it through `voc`. Fatal 1132 for no answer (or a
/// report without details), 1392 for a name that is no file, 1322 when it cannot be opened, 39421
/// for the file being read, 39424 and 39425 for distributed files. A name that is the tape
/// keyword sets `stmt_option::reformat_to_tape` and returns an owner that holds nothing.
OwnedFile ask_reformat_target(query_block& top, FDESC& voc);

/// Asks for search texts until an empty answer; each is read up to the longest record id the
/// configuration allows (MAXKEY).
std::vector<std::string> ask_search_strings();

}  // namespace kestrune
