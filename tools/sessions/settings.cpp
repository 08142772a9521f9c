/*
 * Keeps the one settings object, built on the first call and shared by reference.
 */
#include "tools/sessions/settings.h"

namespace sessions {

Settings &settings() {
    static Settings current;
    return current;
}

}  // namespace sessions
