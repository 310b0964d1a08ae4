#include "toolkit/platform/platform.h"

#include <gtest/gtest.h>

TEST(Smoke, StartsSocketLibrary) {
    platform::WSADATA data;
    ASSERT_EQ(0, platform::WSAStartup(0x0101, &data));
    platform::SOCKET s = platform::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_EQ(0, platform::closesocket(s));
    EXPECT_EQ(0, platform::WSACleanup());
}
