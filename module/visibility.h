// Marks the one symbol the host finds the module by. Everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define DRAVEL_EXPORT __declspec(dllexport)
#else
#define DRAVEL_EXPORT __attribute__((visibility("default")))
#endif
