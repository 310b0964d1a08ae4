// Winsock takes buffer lists of any length, but Wine, where the Windows build's tests run, hands
// a list of more than 1024 buffers to its host's calls, which refuse it with WSAEMSGSIZE.
bool longBufferListsMayBeRefused() { return true; }
