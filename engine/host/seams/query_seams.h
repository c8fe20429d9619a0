#pragma once
// The query engine's seams: what a query asks of the command level, and the I-descriptors and
// row changes the row engine runs.

namespace kestrune {

/// Plugs the account's VOC, in-line prompts, continuation lines and the sentence stack into
/// the query executor, and the executor's defaults into the row engine. Called by the process
/// set-up.
void plug_query_seams();
void unplug_query_seams();

}  // namespace kestrune
