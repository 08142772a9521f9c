#include "host/services.h"

HostServices gHost;  // zero while the module is loaded until a server activates
