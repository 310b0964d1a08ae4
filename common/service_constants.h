// What both programs know of the service: the ports of the echo service and of the
// Session-Reflector, and the form of the echo service's reply. The service builds its replies by
// them and the probe reads them by the same.
#pragma once

#include <cstdint>

// The echo service's UDP port, unless --port names another.
constexpr std::uint16_t ECHO_PORT = 8001;
// The Session-Reflector's UDP port (STAMP's), unless --stamp-port names another.
constexpr std::uint16_t STAMP_PORT = 862;

// Every reply of the echo service has this many bytes: ECHO_REPLY_PREFIX, the text received, a
// line feed, then zero bytes (the text cut where they would not fit).
constexpr std::int32_t ECHO_REPLY_SIZE = 512;
constexpr char ECHO_REPLY_PREFIX[] = "SERVER RECEIVED: ";
constexpr std::int32_t ECHO_REPLY_PREFIX_LENGTH = sizeof ECHO_REPLY_PREFIX - 1;
