/*
 * Start-up, run in the test process itself, must leave winsockStarted at 1.
 */
#include "toolkit/runtime/startup.h"

#include <gtest/gtest.h>

TEST(Smoke, Starts) { NAVRILstartup(); EXPECT_EQ(1, winsockStarted); }
