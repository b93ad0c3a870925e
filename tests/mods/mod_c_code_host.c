/* The mods' C (fixtures/mod_c_code) built for the host, every name prefixed
   with host_: the host's compiler running the same C gives the results that
   mod_c_code_test expects of the mods. */
#define MOD_C_NAME(name) host_##name
#define WITH_HISTORY
#include "switch.c"
#include "tail.c"
#include "helpers.c"
#include "strings.c"
