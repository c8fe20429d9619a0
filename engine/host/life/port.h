#pragma once
// The port of a moved installation, as the installer runs it.

namespace kestrune {

/// Brings the engine up in the current directory, the installation's home, ports the stored
/// paths from the old home to `home_path` (empty or null: the current directory) and, with
/// `with_sql`, makes the running user the SQL catalog's owner and ports the catalog's paths of
/// schemas and tables under the old home, then brings the engine down.
/// 0; 1 or 2 from the paths' port; 1000 plus the SQL catalog's code; -1 when the engine failed
/// before the paths were ported.
int zeinst_portze(const char* home_path, int with_sql);

}  // namespace kestrune
