#pragma once
// The character-set maps of print channels under national language support: the names that
// stand for a channel's, the terminal's and the auxiliary printer's map, and the maps that the
// VOC gives printers (&DEVICE&), hold files (&HOLD&) and phantoms' output (&PH&).

#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// The map names of the job's terminal and of its auxiliary printer, chosen as the job starts
/// and changed by TERM. They travel with the job's print channels to its other processes.
struct JobMapNames {
  std::string terminal;
  std::string aux;
};
JobMapNames& job_map_names();

/// Makes `name` the terminal's map: the terminal channel's output and typed input pass through
/// it. False, with nothing changed, when national language support finds no such map.
bool set_terminal_map(const std::string& name);
/// Forgets the job's map names and maps, before national language support lets its maps go.
void clear_channel_maps();

/// The map name to look up for `name` on print channel `channel`: "AUX" the auxiliary printer's,
/// "CRT" the terminal's, "OS" the operating system's, "LPTR" the map of the channel's unit while
/// it is open, else the default printer map. Other names, lower-case ones too, stand as given.
std::string nls_map_alias(STR name, int channel);

/// The map look-ups set `status`: 0 found, -1 national language support off or no map found,
/// -2 the file cannot be resolved through the VOC.
///
/// The map of a printer: field 19 of its record in &DEVICE&, keyed by the name as given, then
/// upper-cased, then case-folded. A VOC without a usable &DEVICE& is warned of.
std::string Pget_printer_map(STR printer, int& status);
/// The map of the directory file that `name` names in the VOC: its own map setting, else the
/// default directory map.
std::string Pget_file_map(STR name, int& status);
/// The map of hold files; "NONE" with status 0 when &HOLD& cannot be resolved.
std::string Pget_hold_map(int& status);
/// The map of the phantom output directory; the operating system's map with status 0 when &PH&
/// cannot be resolved.
std::string Pget_ph_map(int& status);

/// Gives the look-ups the account's VOC, opened when it is not yet; null when it cannot be.
using MapVocSource = FDESC* (*)();
void set_map_voc_source(MapVocSource source);

}  // namespace kestrune
