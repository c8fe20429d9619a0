#pragma once
// The XML output of queries, in the order the report drives it: the set-up before the rows, one
// tree for each record, and the end of the document.

#include "exec/report/xml_rows.h"

namespace kestrune {

/// The writer that host plugs into the report.
ReportXmlWriter& xml_query_writer();

}  // namespace kestrune
