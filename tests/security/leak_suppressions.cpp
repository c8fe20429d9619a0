// Under LeakSanitizer, what libcrypto keeps for the life of the process (its providers, name
// maps and error strings, loaded at the first security call) is not a leak of ours. Its frames
// carry no frame pointers, so a report cannot be traced back to our calls either way.

extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
