// What the socket library under the tests does with the source address that a message to send
// asks for (WSASendMsg with an IP_PKTINFO control message). One source of each build defines it:
// send_source_posix.cpp, send_source_win32.cpp.
#pragma once

// Whether the datagram may leave without the source address asked for, from the address that
// the route picks: on the POSIX stand-in never; in the Windows build yes, because Wine, where its
// tests run, takes the control data of WSASendMsg and ignores it (Winsock itself sends from the
// address asked).
bool sendMessageSourceMayBeIgnored();
