// Fuzzes the reading of an address text (its first byte picks the port rule) with any text. It
// holds that a text read is written back within TEXT_SIZE and reads back to the same value, and
// that a text refused leaves the value as it was. Zones go to the platform's getaddrinfo as
// numeric texts only, so the fuzzer looks up no name.
#include "toolkit/net/address.h"
#include "toolkit/runtime/startup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    NAVRILstartup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto rule = static_cast<NAVRILnet_address_c::PortRule>(data[0] % 3);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // to the first zero

    const NAVRILnet_address_c before = NAVRILnet_address_c::ipv4(0x04030201u, 4);
    NAVRILnet_address_c a = before;
    if (!a.readText(text.c_str(), rule, 9)) {
        if (a != before) std::abort();  // a refused text changed the value
        return 0;
    }
    if (a.family() != NAVRILnet_address_c::IPV4 && a.family() != NAVRILnet_address_c::IPV6)
        std::abort();
    if (a.family() == NAVRILnet_address_c::IPV4 && a.scopeId() != 0) std::abort();

    char written[NAVRILnet_address_c::TEXT_SIZE];
    if (!a.writeText(written, sizeof written)) std::abort();
    NAVRILnet_address_c again;
    if (!again.readText(written, NAVRILnet_address_c::PORT_REQUIRED) || again != a) std::abort();
    // Written again, the text is the same: the written form is the one form of the value.
    char rewritten[NAVRILnet_address_c::TEXT_SIZE];
    if (!again.writeText(rewritten, sizeof rewritten) || std::strcmp(written, rewritten) != 0)
        std::abort();
    return 0;
}
