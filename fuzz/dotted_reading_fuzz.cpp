// Fuzzes the dotted reading of hostnameToIPText with any name text, on a name service that knows
// nothing (the fuzzer never looks up a name). It holds that the helper writes at most 16 bytes of
// the caller's text, and gives 1 only with the normalised text of four numbers up to 255.
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"
#include "toolkit/runtime/startup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

platform::hostent* knowsNothing(const char*) { return nullptr; }

// Four numbers up to 255 separated by points, without leading zeros: the normalised form.
bool isNormalDotted(const char* text) {
    int numbers = 0;
    const char* p = text;
    for (;;) {
        if (*p < '0' || *p > '9') return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
        unsigned value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits)
            value = value * 10 + static_cast<unsigned>(*p - '0');
        if (digits > 3 || value > 255) return false;
        if (++numbers == 4) return *p == '\0';
        if (*p++ != '.') return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The helper prints every name it cannot resolve; the fuzzer does not need to see them.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    NAVRILstartup();
    platform::testHooks.gethostbyname = knowsNothing;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);  // up to the first zero
    constexpr unsigned char kGuard = 0xa5;
    char text[48];
    std::memset(text, kGuard, sizeof text);

    const std::int32_t result = NAVRILnet_socketbase_c::hostnameToIPText(name.c_str(), text);

    for (std::size_t i = 16; i < sizeof text; ++i)
        if (static_cast<unsigned char>(text[i]) != kGuard) std::abort();  // wrote past 16 bytes
    if (std::memchr(text, '\0', 16) == nullptr) std::abort();             // not terminated
    if (result == 0) {
        if (std::strcmp(text, "?.?.?.?") != 0) std::abort();
    } else if (result == 1) {
        // 0.0.0.0 is shown as the empty text; anything else as its normalised dotted form,
        // which reads back to itself.
        if (text[0] != '\0') {
            if (!isNormalDotted(text)) std::abort();
            char again[16];
            if (NAVRILnet_socketbase_c::hostnameToIPText(text, again) != 1 ||
                std::strcmp(text, again) != 0)
                std::abort();
        }
    } else {
        std::abort();
    }
    return 0;
}
