// The POSIX stand-in's records, names and error numbers for the Winsock, Win32 kernel and C
// run-time services that the toolkit calls, and its own forms of the Winsock and kernel calls
// that Windows builds take as they are. Records, names and error numbers are Winsock's;
// everything lives in namespace platform, so nothing clashes with the system's own select,
// fd_set, timeval or socket.
//
// Include through toolkit/platform/platform.h. The byte-order helpers are written so that the
// system's macros of the same names, where a file has included them first, leave them alone.
#pragma once

#ifdef _WIN32
#error "platform_posix.h is the POSIX stand-in; Windows builds use platform_win32.h"
#endif

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// The name service's old names of its lookup errors (netdb.h) collide with names of ours
// (NAVRILnet_udp_c::NO_DATA): where a file has included that header first, they are taken
// back. The toolkit spells them WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY and WSANO_DATA,
// as on Windows.
#undef HOST_NOT_FOUND
#undef TRY_AGAIN
#undef NO_RECOVERY
#undef NO_DATA
#undef NO_ADDRESS

#define PLATFORM_STDCALL

// Winsock's results and error numbers (the names exist only on Windows, so no system header
// defines them here).
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAENAMETOOLONG 10063
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

namespace platform {

using SOCKET = int;
using BOOL = int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using u_long = std::uint32_t;

// Values of the constants that the system spells the same way; socket_constants.h gives them
// their usual names for toolkit code.
constexpr int kAfInet = 2;
constexpr int kSockDgram = 2;
constexpr int kMsgPeek = 0x2;
constexpr u_long kInaddrAny = 0x00000000u;
constexpr u_long kInaddrNone = 0xffffffffu;
constexpr long kFionbio = 0x8004667eL;
constexpr u_int fdSetSize = 64;
constexpr int fileModeBinary = 0x8000;

// The IPv4 level and the options of it that the stand-in's setsockopt takes. Their numbers are
// the system's (which differ from Winsock's), because its netinet/in.h, which the stand-in's own
// sources include, defines the same names: code uses only the names.
constexpr int kIpprotoIp = 0;
constexpr int kIpTtl = 2;
constexpr int kIpPktinfo = 8;
constexpr int kIpRecvttl = 12;
// The socket level and its option that the stand-in's setsockopt takes (the system's numbers
// too): the size of the socket's receive buffer, which the system may cap.
constexpr int kSolSocket = 1;
constexpr int kSoRcvbuf = 8;

// What WSARecvMsg leaves in a message's flags, in Winsock's numbers: the datagram was longer than
// the buffers, the control data longer than the control buffer.
constexpr DWORD msgTruncated = 0x0100;
constexpr DWORD msgControlTruncated = 0x0200;

// The transfer calls (recvfrom, sendto, WSARecvFrom, WSASendTo) try without waiting when their
// flags hold msgNoWait, a flag of the stand-in's own: whatever the socket's own mode, a call that
// would have to wait fails at once with WSAEWOULDBLOCK, and the socket's mode is left as it is.
// A try stands in for the wait and the call after it, so it refuses arguments that the call
// refuses (a bad buffer, length or address record, unsupported flags) only on a socket that is
// ready, and otherwise fails with WSAEWOULDBLOCK. Any other WSAEFAULT of a try is a buffer that
// the system could not fill or read, met at the socket (a receive has then taken the datagram).
// Like select, every transfer call refuses a descriptor that is not a socket of this library
// with WSAENOTSOCK, and never reads from or writes to it.
constexpr int msgNoWait = 0x10000;
constexpr bool transfersTryFirst = true;

// ---- Records -------------------------------------------------------------------------------

struct in_addr {
    u_long s_addr;  // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::int16_t sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct hostent {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list;
};

struct timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

// Winsock's descriptor set: a count and room for 64 descriptors.
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[fdSetSize];
};

struct WSABUF {
    u_long len;
    char* buf;
};

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

// A message of WSARecvMsg and WSASendMsg: the peer's address, the datagram's buffers, the control
// data (control messages, each a WSACMSGHDR and its data, laid out by the WSA_CMSG macros below)
// and the flags.
struct WSAMSG {
    sockaddr* name;
    int namelen;
    WSABUF* lpBuffers;
    DWORD dwBufferCount;
    WSABUF Control;
    DWORD dwFlags;
};

struct WSACMSGHDR {
    std::size_t cmsg_len;  // the header and its data, without the padding after them
    int cmsg_level;
    int cmsg_type;
};

// The data of an IP_PKTINFO control message: the datagram's destination address (received) or
// the source address to send from, and the interface (0: any).
struct IN_PKTINFO {
    in_addr ipi_addr;
    u_int ipi_ifindex;
};

// An extension's identifier, for WSAIoctl's SIO_GET_EXTENSION_FUNCTION_POINTER.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

// Winsock's WSARecvMsg, which a program obtains through WSAIoctl: receives one datagram into
// msg's buffers, its sender into msg's name and its control messages into msg's Control (whose
// len then says how much they take). Overlapped operation is not supported.
using LPFN_WSARECVMSG = int (*)(SOCKET s, WSAMSG* msg, DWORD* bytesReceived, void* overlapped,
                                void* completionRoutine);

struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

// The time-of-day record of _ftime64.
struct timeb64 {
    std::int64_t time;  // seconds since 1 January 1970, UTC
    unsigned short millitm;
    short timezone;
    short dstflag;
};

using ThreadEntry = unsigned (*)(void*);

static_assert(sizeof(sockaddr_in) == 16, "an IPv4 socket address is 16 bytes, as on Winsock");
static_assert(sizeof(sockaddr) == 16, "a socket address is 16 bytes, as on Winsock");
static_assert(sizeof(IN_PKTINFO) == 8, "an IN_PKTINFO is 8 bytes, as on Winsock");

// The one WSAIoctl code of the stand-in, and the one extension it hands out.
#define SIO_GET_EXTENSION_FUNCTION_POINTER 0xC8000006u
#define WSAID_WSARECVMSG                                                               \
    {                                                                                  \
        0xf689d7c8, 0x6f1f, 0x436b, { 0x8a, 0x53, 0xe5, 0x4f, 0xe3, 0x51, 0xc3, 0x22 } \
    }

// Winsock's macros for the control messages of a WSAMSG: each message is a WSACMSGHDR and its
// data, the data and every next header aligned to the largest natural alignment.
#define WSA_CMSGHDR_ALIGN(length) \
    (((length) + alignof(::platform::WSACMSGHDR) - 1) & ~(alignof(::platform::WSACMSGHDR) - 1))
#define WSA_CMSGDATA_ALIGN(length) \
    (((length) + alignof(std::size_t) - 1) & ~(alignof(std::size_t) - 1))
#define WSA_CMSG_FIRSTHDR(msg)                                           \
    ((msg)->Control.len >= sizeof(::platform::WSACMSGHDR)                \
         ? reinterpret_cast<::platform::WSACMSGHDR*>((msg)->Control.buf) \
         : static_cast<::platform::WSACMSGHDR*>(nullptr))
#define WSA_CMSG_NXTHDR(msg, cmsg)                                                                \
    (!(cmsg) ? WSA_CMSG_FIRSTHDR(msg)                                                             \
             : (reinterpret_cast<unsigned char*>(cmsg) + WSA_CMSGHDR_ALIGN((cmsg)->cmsg_len) +    \
                            sizeof(::platform::WSACMSGHDR) >                                      \
                        reinterpret_cast<unsigned char*>((msg)->Control.buf) + (msg)->Control.len \
                    ? static_cast<::platform::WSACMSGHDR*>(nullptr)                               \
                    : reinterpret_cast<::platform::WSACMSGHDR*>(                                  \
                          reinterpret_cast<unsigned char*>(cmsg) +                                \
                          WSA_CMSGHDR_ALIGN((cmsg)->cmsg_len))))
#define WSA_CMSG_DATA(cmsg) \
    (reinterpret_cast<unsigned char*>(cmsg) + WSA_CMSGDATA_ALIGN(sizeof(::platform::WSACMSGHDR)))
#define WSA_CMSG_SPACE(length) \
    (WSA_CMSGDATA_ALIGN(sizeof(::platform::WSACMSGHDR) + WSA_CMSGHDR_ALIGN(length)))
#define WSA_CMSG_LEN(length) (WSA_CMSGDATA_ALIGN(sizeof(::platform::WSACMSGHDR)) + (length))

// ---- Socket library ------------------------------------------------------------------------
//
// The stand-in's own forms of the Winsock calls that Windows builds take as they are (their
// start, clean-up and lookup wrappers are declared in platform.h).

// The calling thread's last socket error, in Winsock's numbers. The socket calls report their
// errors only here: errno is as they found it.
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
int getsockname(SOCKET s, sockaddr* name, int* namelen);

// Sets an option of the IPv4 level (IPPROTO_IP): IP_PKTINFO (each datagram received through
// WSARecvMsg brings its destination address), IP_RECVTTL (and its TTL, as an IP_TTL control
// message) and IP_TTL (the TTL of the datagrams sent), each an int of at least optlen 4; the
// IPv6 level's options below; and of the socket level (SOL_SOCKET) SO_RCVBUF, the size asked
// for the receive buffer (the system may grant less). WSAEFAULT for a missing value or a
// shorter one, WSAENOPROTOOPT for any other level or option.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);

// The one control code is SIO_GET_EXTENSION_FUNCTION_POINTER with the identifier
// WSAID_WSARECVMSG in the input: the function is written to the output (at least the size of a
// LPFN_WSARECVMSG), its size to *bytesReturned. Another identifier or code fails with
// WSAEINVAL, a missing or short buffer with WSAEFAULT; overlapped operation is not supported.
int WSAIoctl(SOCKET s, DWORD ioControlCode, void* inBuffer, DWORD inBufferLength, void* outBuffer,
             DWORD outBufferLength, DWORD* bytesReturned, void* overlapped,
             void* completionRoutine);

// Waits until a descriptor of the sets is ready or the limit passes (null: no limit). Returns
// the number of ready entries and leaves only those in the sets; 0 on time-out with the sets
// emptied; SOCKET_ERROR with WSAEINVAL when all sets are empty or absent, WSAENOTSOCK when an
// entry is not an open socket. The count nfds is ignored, as on Winsock.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

// A datagram longer than len fills buf with its first len bytes and fails with WSAEMSGSIZE
// (the rest is lost, unless flags hold MSG_PEEK). A negative len, a missing buffer or a short
// record for the sender fails with WSAEFAULT, before anything is read (in a try, only once the
// socket is ready: see msgNoWait).
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
// Vectored forms; overlapped operation and completion routines are not supported (WSAEINVAL).
int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesReceived, DWORD* flags,
                sockaddr* from, int* fromlen, void* overlapped, void* completionRoutine);
int WSASendTo(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesSent, DWORD flags,
              const sockaddr* to, int tolen, void* overlapped, void* completionRoutine);
// Sends msg's buffers as one datagram to msg's name, with its control messages: an IP_PKTINFO
// one (IPPROTO_IP, an IN_PKTINFO) makes the datagram leave from its address (0: as without it),
// which must be one of this host's (else the call fails with the system's error, such as
// WSAEINVAL or WSAENETUNREACH). Any other control message, or a malformed one, fails with
// WSAEINVAL. msg's flags are not read; flags are those of
// WSASendTo.
int WSASendMsg(SOCKET s, WSAMSG* msg, DWORD flags, DWORD* bytesSent, void* overlapped,
               void* completionRoutine);

// Name service. The records and texts handed back belong to the calling thread and stay valid
// until its next call of the same kind, as on Winsock.
int gethostname(char* name, int namelen);
hostent* gethostbyaddr(const char* addr, int len, int type);
char* inet_ntoa(in_addr in);
u_long inet_addr(const char* cp);

// The names are in parentheses so that the system's macros of the same names, where a file has
// included them first, leave these declarations alone.
constexpr std::uint16_t(htons)(std::uint16_t v) { return __builtin_bswap16(v); }
constexpr std::uint16_t(ntohs)(std::uint16_t v) { return __builtin_bswap16(v); }
constexpr std::uint32_t(htonl)(std::uint32_t v) { return __builtin_bswap32(v); }
constexpr std::uint32_t(ntohl)(std::uint32_t v) { return __builtin_bswap32(v); }
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the byte-order helpers assume little endian");

// ---- Kernel services -----------------------------------------------------------------------

// A recursive lock, as a Windows critical section is.
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

DWORD GetCurrentThreadId();

// Suspends the calling thread for at least the given number of milliseconds; a signal does not
// cut the pause short. errno is left as it was, as Windows' Sleep leaves it.
inline void Sleep(DWORD milliseconds) {
    const int savedErrno = errno;
    ::timespec left{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

}  // namespace platform

// ==== IPv6 and the protocol-independent name service ==========================================
//
// Winsock's records of IPv6 socket addresses, of a socket address of either family and of the
// address lists of getaddrinfo; the address texts of inet_pton and inet_ntop; getaddrinfo and
// its errors in Winsock's numbers.

// The errors of getaddrinfo that the numbers above do not name: its EAI_MEMORY (a Win32 error)
// and EAI_SERVICE; and the Win32 error of inet_ntop for a buffer too short.
#define ERROR_INVALID_PARAMETER 87
#define WSA_NOT_ENOUGH_MEMORY 8
#define WSATYPE_NOT_FOUND 10109

namespace platform {

// Values of the names that the system spells the same way; socket_constants.h gives them their
// usual names. As for the IPv4 level, the numbers of the IPv6 family and of the IPv6 level's
// options are the system's, which differ from Winsock's (its netinet/in.h, which the stand-in's
// own sources include, defines the same names): code uses only the names. Winsock has no
// IPV6_RECVPKTINFO and IPV6_RECVHOPLIMIT of their own: there IPV6_PKTINFO and IPV6_HOPLIMIT
// both ask for the control message and name it.
constexpr int kAfUnspec = 0;
constexpr int kAfInet6 = 10;
constexpr int kIpprotoIpv6 = 41;
constexpr int kIpv6V6only = 26;
constexpr int kIpv6Recvpktinfo = 49;
constexpr int kIpv6Pktinfo = 50;
constexpr int kIpv6Recvhoplimit = 51;
constexpr int kIpv6Hoplimit = 52;
constexpr int kIpv6UnicastHops = 16;
constexpr int kInetAddrstrlen = 16;
constexpr int kInet6Addrstrlen = 46;

// The flags of getaddrinfo's hints and its errors, in Winsock's numbers (the system's netdb.h
// spells the same names with other numbers; the stand-in translates).
constexpr int kAiPassive = 0x0001;
constexpr int kAiCanonname = 0x0002;
constexpr int kAiNumerichost = 0x0004;
constexpr int kAiNumericserv = 0x0008;
constexpr int kAiAll = 0x0100;
constexpr int kAiAddrconfig = 0x0400;
constexpr int kAiV4mapped = 0x0800;
constexpr int kEaiAgain = WSATRY_AGAIN;
constexpr int kEaiBadflags = WSAEINVAL;
constexpr int kEaiFail = WSANO_RECOVERY;
constexpr int kEaiFamily = WSAEAFNOSUPPORT;
constexpr int kEaiMemory = WSA_NOT_ENOUGH_MEMORY;
constexpr int kEaiNodata = WSANO_DATA;
constexpr int kEaiNoname = WSAHOST_NOT_FOUND;
constexpr int kEaiService = WSATYPE_NOT_FOUND;
constexpr int kEaiSocktype = WSAESOCKTNOSUPPORT;

// An IPv6 address: 16 bytes in network order, as bytes or as 16-bit words.
struct in6_addr {
    union {
        std::uint8_t Byte[16];
        u_short Word[8];
    } u;
};

struct sockaddr_in6 {
    std::int16_t sin6_family;
    u_short sin6_port;  // network byte order
    u_long sin6_flowinfo;
    in6_addr sin6_addr;
    u_long sin6_scope_id;  // host byte order
};

// Room for a socket address of any family, aligned for any of them.
struct sockaddr_storage {
    std::int16_t ss_family;
    char ss_pad1[6];
    std::int64_t ss_align;
    char ss_pad2[112];
};

// The data of an IPV6_PKTINFO control message: the datagram's destination address (received)
// or the source address to send from, and the interface (0: any).
struct IN6_PKTINFO {
    in6_addr ipi6_addr;
    u_int ipi6_ifindex;
};

// One address of getaddrinfo's list, in Winsock's layout.
struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    std::size_t ai_addrlen;
    char* ai_canonname;
    sockaddr* ai_addr;
    addrinfo* ai_next;
};

static_assert(sizeof(in6_addr) == 16, "an IPv6 address is 16 bytes, as on Winsock");
static_assert(sizeof(sockaddr_in6) == 28, "an IPv6 socket address is 28 bytes, as on Winsock");
static_assert(sizeof(sockaddr_storage) == 128,
              "a socket address store is 128 bytes, as on Winsock");
static_assert(sizeof(IN6_PKTINFO) == 20, "an IN6_PKTINFO is 20 bytes, as on Winsock");

// Reads the text of an address of family af (AF_INET: four decimal numbers up to 255, without
// leading zeros; AF_INET6: the forms of RFC 4291, without a zone) into dst (an in_addr or an
// in6_addr, in network order). 1 on success; 0 for a text that is no such address (Winsock may
// have written into dst by then); SOCKET_ERROR with WSAEAFNOSUPPORT for another family, WSAEFAULT
// for a missing text or dst.
int inet_pton(int af, const char* src, void* dst);
// Writes the address src of family af (an in_addr or an in6_addr) as text into dst of size
// bytes: RFC 5952's form for IPv6, with the IPv4 form in the last 32 bits of an IPv4-mapped
// address. Returns dst; null with WSAEAFNOSUPPORT for another family, ERROR_INVALID_PARAMETER for
// a missing dst or one too short for the text and its terminating zero.
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size);

// Looks up node (a name or an address text; null for the any-address with AI_PASSIVE, else the
// loopback address) and service (a port number; null for port 0) as hints ask (family AF_UNSPEC,
// AF_INET or AF_INET6; AI_* flags), and hands back in *res a list of the addresses in the
// system's order, to be released with freeaddrinfo. 0 on success, else the error as EAI_*
// (Winsock's numbers), which is also the last socket error; *res is then null.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res);
// Releases a list of getaddrinfo (nothing for null).
void freeaddrinfo(addrinfo* ai);
// A text that describes an error of getaddrinfo, valid until the next call.
char* gai_strerror(int error);

}  // namespace platform
