#pragma once
// The statement's list of the files it names: one entry for each file as named, shared by the
// tables that name it, with the paths of its data and dictionary parts.

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

class QueryFiles;

/// The entry for `name` in the statement's file list: the one already made for the same name
/// and the same `dictionary_as_data` (its use count goes up), or a new one at the end. A VOC
/// record gives the paths (fields 2 and 3) and, by its field 9, the part of the name that is
/// the SQL table's key.
file_entry* query_file_entry(QueryStatement& statement, QueryFiles& files, STR name, bool dictionary_as_data,
                             STR voc_record);

/// Deletes from their dictionaries the temporary items that the statement's tables wrote there
/// (the EVAL items and AS names of a retrieval sentence: those whose content the table does not
/// hold itself), and forgets every temporary item. Runs once as the statement is released.
void query_tables_close(QueryStatement& statement);

/// Plugs `query_tables_close` in as what runs when a statement's blocks are released.
void plug_query_tables_close();

}  // namespace kestrune
