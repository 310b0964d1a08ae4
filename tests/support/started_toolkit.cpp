// Starts the toolkit once, before the tests of a program run: linked into the test programs
// whose tests need the socket library, the clock's time base and the printers.
#include "toolkit/runtime/startup.h"

#include <gtest/gtest.h>

namespace {

class StartedToolkit : public testing::Environment {
public:
    void SetUp() override { NAVRILstartup(); }
};

const testing::Environment* const startedToolkit =
    testing::AddGlobalTestEnvironment(new StartedToolkit);

}  // namespace
