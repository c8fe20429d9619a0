// The installer's port of a moved installation: the engine runs in the calling process only for
// the port's time.

#include "host/life/port.h"

#include <exception>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "command/accounts/port.h"
#include "host/life/init.h"
#include "os/process/login_name.h"
#include "os/process_ids.h"
#include "platform/session/unix_calls.h"

namespace kestrune {

int zeinst_portze(const char* home_path, int with_sql) {
  int result = -1;
  bool paths_done = false;
  try {
    (void)init(static_cast<int>(InitMode::host_catches));
    const PortPaths paths = newacc_template_path(home_path ? STR(home_path) : STR());
    result = portzebe(paths.old_home, paths.new_home, false);
    paths_done = true;
    if (result == 0 && with_sql != 0) {
      const auto uid = static_cast<std::int32_t>(os::real_user_id());
      std::optional<std::string> login = os::login_name();
      if (!login)
        if (const std::optional<UserEntry> user = getpwuid(uid)) login = user->name;
      int code = port_sqlbe(0, login.value_or(std::string()), uid);
      if (code == 0) code = port_catalog_paths(paths.old_home, paths.new_home);
      if (code != 0) result = 1000 + code;
    }
    fin(0);
  } catch (const FinUnwind&) {
    return result;
  } catch (const FatalUnwind&) {
    if (!paths_done) result = -1;
  } catch (const std::exception&) {
    if (!paths_done) result = -1;
  }
  try {
    fin(0);
  } catch (const FinUnwind&) {
  }
  return result;
}

}  // namespace kestrune
