// The POSIX stand-in takes buffer lists of any length, as Winsock does.
bool longBufferListsMayBeRefused() { return false; }
