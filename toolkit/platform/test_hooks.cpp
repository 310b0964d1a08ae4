// The test hooks: all null, so that every service is the real one until a test sets a hook.
#include "toolkit/platform/platform.h"

namespace platform {

TestHooks testHooks = {};

}  // namespace platform
