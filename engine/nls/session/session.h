#pragma once
// A process's national language support: whether it is on, the NLS segment it reads, its starting
// locale and its standing maps. `host` calls `nls_session_init` while a process starts.

#include <array>
#include <cstdint>
#include <string>

#include "base/str.h"
#include "nls/map.h"

namespace kestrune {

/// NLS switch of the process: set from the configuration, cleared by a set-up failure.
extern int NLSon;
/// Locale switch: set from the configuration, cleared when locales are unavailable.
extern int NLSlcmode;
/// The locale switch as it stood once the segment was set up.
extern int NLSlcload;
/// Positive while the NLS segment is attached, 0 after a failure switched NLS off, negative before.
extern int NLSshmkey;

extern std::string NLSosmap;  // the operating-system map
extern const nls_map* NLSos_ipmap;
extern const nls_map* NLSos_opmap;
extern std::string NLSdefsrvmap;  // the default client/server map
extern const nls_map* NLSsrv_ipmap;
extern const nls_map* NLSsrv_opmap;
extern std::string NLSdefgcimap;  // the default map of the calling interface
extern std::string NLSdefseqmap;  // the default map of sequential files
extern std::string NLSdefdirmap;  // the map of directories without a map file
extern int NLSopenelse;           // a missing map of a file is an error

/// What set-up needs from the configuration and the process.
struct NlsConfig {
  std::string home;  // the installation's home directory
  bool nls_on = true;
  bool locales_on = false;
  std::string os_map = "UTF8";
  std::string server_map;
  std::string gci_map;
  std::string seq_map;
  std::string dir_map;
  bool open_else = false;
  std::string default_locale;
  /// A process that is not its job's leader takes over the leader's locale.
  bool job_leader = true;
  /// Where the job keeps the offsets of its current locale entries, one per category (in the
  /// process segment); null when there is none.
  std::array<std::int32_t, 8>* job_locale = nullptr;
  /// Say what is loaded while the segment is made.
  bool report_loading = false;
};

struct ConfigRecord;
/// The set-up's settings as the configuration gives them, for the process of `home`.
NlsConfig nls_config_from(const ConfigRecord& record, std::string home);

enum class NlsSetup {
  ready,  // set up, NLS on or off as configured
  off,    // NLS was switched off for the process, which goes on without it
  fatal,  // the message is printed; the caller ends the process with fin(-1)
};

/// Sets the process up once: reads ZENLSOFF, ZENLSLCOFF and ZELANG, attaches the NLS segment
/// (making it when it is the first), chooses the starting locale and finds the standing maps.
NlsSetup nls_session_init(const NlsConfig& config);
/// Detaches the segment.
void nls_session_fin();

/// The file that holds the NLS segment of the home.
std::string nls_segment_path(const std::string& home);
/// Removes the home's NLS segment, so that the next process loads the maps and locales afresh.
/// Processes attached to it keep their copy.
void nls_segment_remove(const std::string& home);

/// Records whether the session came in through telnet; returns the flag.
int NLSSetFromTelnet(int flag);

/// The sequential-file map: 1 done, 0 unknown map. A leading part of "DEFAULT" (or nothing)
/// selects `NLSdefseqmap`; the name ends at its first "(".
int NLSsetseqmap(STR name);
/// The current sequential-file map name, with "(NLSDEFSEQMAP)" when it is the default.
std::string nls_defseqmap();
/// The calling interface's map: "DEFAULT", "OS" (leading parts too) or a map name. 1 or 0.
int NLSsetgcimap(STR name);
/// The calling interface's map name, marked "(NLSDEFGCIMAP)" or "(NLSDEFOSMAP)".
std::string nls_defgci_osmap();
/// The current calling-interface maps.
MapPair nls_gci_maps();

/// The six marks (null, 0xFB..0xFF) as the client sees them through the server output map.
using ExternalMarks = std::array<STR, 6>;

/// Chooses the client/server map. `name` may be a client name listed in nls/maps/CLIENT.MAPS.
/// On success `name` becomes the map's name. 0, -1 NLS off, -2 unknown map.
int NLSsetsrvmap(std::string& name, ExternalMarks* marks, int* defaulted);
/// The current client/server map name. 0, -1 NLS off, -2 marks asked for without a server map.
int NLSgetsrvmap(std::string& name, ExternalMarks* marks);

/// Reads the records of the client tables nls/maps/CLIENT.MAPS and nls/locales/CLIENT.LCS; set by
/// the file layer. Without one, the tables are taken as absent.
class ClientTables {
 public:
  virtual ~ClientTables() = default;
  /// Whether the table exists.
  virtual bool exists(STR table) const = 0;
  /// The record of `key` in `table` ("nls/maps/CLIENT.MAPS" or "nls/locales/CLIENT.LCS").
  virtual bool read(STR table, STR key, std::string& record) const = 0;
};
void set_client_tables(const ClientTables* tables);
const ClientTables* client_tables();

}  // namespace kestrune
