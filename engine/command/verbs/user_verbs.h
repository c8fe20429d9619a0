#pragma once
// LISTU, `statme` and PASSWD.

#include <string>

namespace kestrune {

/// Lists the sessions of the installation, one line for each process-group leader, the
/// caller's own marked "*", then their number. Returns 0.
int listu();
/// Lists every process of the calling user.
void statme();
/// PASSWD [name]: asks for the old password and the new one twice (again while the two differ)
/// and changes it through PAM. 0 when it was changed, -1 when it was not (message 15044).
int verb_PASSWD();

/// Where PAM reads its rules for PASSWD, when not the system's (tests set it).
extern std::string passwd_pam_config_directory;

}  // namespace kestrune
