#include "command/session.h"

namespace kestrune {

FDESC VOC;
std::string Cwd;
std::uint32_t ZEMprompt = '>';
std::uint32_t ZESprompt = '>';
std::uint32_t ZECprompt = '+';
int case_upper_count = 0;
std::time_t LOGINtime = 0;
std::string temp_list_name;

}  // namespace kestrune
