// A shared library that the system loads but that has no `_mod_descrip`: the host's loading
// ladder opens it and then fails at the step that finds the descriptor.
#ifdef _WIN32
#define NOT_A_MODULE_EXPORT __declspec(dllexport)
#else
#define NOT_A_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NOT_A_MODULE_EXPORT int notAModule(void) { return 4; }
