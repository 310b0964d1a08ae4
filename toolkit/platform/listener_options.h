// How a listening TCP socket is set up on each system, for code that listens through a library of
// its own (the metrics endpoint) rather than through the toolkit. Includes no system header.
#pragma once

namespace platform {

#ifdef _WIN32
// SO_REUSEADDR on Windows lets a second program bind a port that a listener holds; and Windows
// binds a port whose closed connections wait in TIME_WAIT without it.
constexpr bool reuseAddressForListeners = false;
#else
// Without SO_REUSEADDR a program restarted soon after closing connections could not listen on
// its port again until their TIME_WAIT ends (a minute or more).
constexpr bool reuseAddressForListeners = true;
#endif  // _WIN32

}  // namespace platform
