/*
 * Gives all callers one shared, mutable state object.
 */
#include "platform/linux/ProcessState.h"

namespace linux_platform {

ProcessState& Process()
{
    // Concurrent first calls still construct it once.
    static ProcessState state;
    return state;
}

}  // namespace linux_platform
