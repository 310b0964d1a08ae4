// The service's start from its options.
#include "app/service_start.h"

#include "app/service_metrics.h"
#include "app/stats_reporter.h"
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"
#include "toolkit/runtime/startup.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Whether text is all a dotted address by the platform's own reading, which stops at a blank and
// takes what came before it.
bool wholeDottedAddress(const char* text) {
    if (*text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f) return false;
    return platform::inet_addr(text) != INADDR_NONE || std::strcmp(text, "255.255.255.255") == 0;
}

}  // namespace

bool prepareService(const ServiceOptions& options, bool withStatsLine, EchoSettings* settings,
                    std::string* errorLine) {
    NAVRILstartup();
    *settings = EchoSettings();
    settings->port = options.port;
    settings->replyLimit = options.replyLimit;
    if (options.stamp) {
        settings->stampPort = options.stampPort;
        settings->stampStateful = options.stampStateful;
    }

    if (options.ipv6) {
        // Every IPv6 address beside every IPv4 one.
        const std::uint8_t any[16] = {};
        settings->ipv6Address = NAVRILnet_address_c::ipv6(any, 0);
    } else if (options.bindAddress.find(':') != std::string::npos) {
        // No host name and no dotted address holds a colon: this is meant as an IPv6 address,
        // served alone (no IPv4 endpoint); "::" is every IPv6 address.
        NAVRILnet_address_c local;
        if (!local.readText(options.bindAddress.c_str(), NAVRILnet_address_c::NO_PORT) ||
            local.family() != NAVRILnet_address_c::IPV6) {
            *errorLine = "morvane: --bind: " + options.bindAddress +
                         " is not an IPv6 address (see --help)\n";
            return false;
        }
        // The IPv6 endpoint is IPv6-only: an IPv4 address in IPv6 form is the IPv4 endpoint's.
        NAVRILnet_address_c mapped;
        if (local.mapsIPv4(&mapped)) {
            char text[NAVRILnet_address_c::TEXT_SIZE];
            mapped.writeText(text, sizeof text, false);
            *errorLine = "morvane: --bind: " + options.bindAddress +
                         " is an IPv4-mapped address; serve it as --bind " + text +
                         " (see --help)\n";
            return false;
        }
        settings->serveIPv4 = false;
        settings->ipv6Address = local;
    } else if (!options.bindAddress.empty()) {
        char text[256];
        // The helper prints what the name service said; the line here says what it means.
        // When the name service does not know the text, the helper falls back to reading it as
        // far as it is dotted ("127.0.0.1.invalid" as 127.0.0.1); only a whole dotted address
        // or a name the name service knows names an address to serve on.
        const char* name = options.bindAddress.c_str();
        if (!NAVRILnet_socketbase_c::hostnameToIPText(name, text) ||
            (!wholeDottedAddress(name) && platform::gethostbyname(name) == nullptr)) {
            *errorLine = "morvane: --bind: cannot resolve " + options.bindAddress +
                         " to an IPv4 address (see --help)\n";
            return false;
        }
        // The helper's text of every address (0.0.0.0) is the empty text, which reads back as
        // no address at all; the one address that reads back as none, 255.255.255.255, is the
        // limited broadcast, no local address to serve on.
        const std::uint32_t ipNumber = text[0] == '\0' ? 0 : platform::inet_addr(text);
        if (ipNumber == INADDR_NONE) {
            *errorLine = "morvane: --bind: " + std::string(text) +
                         " is no local address to serve on (see --help)\n";
            return false;
        }
        settings->bindIPNumber = ipNumber;
    }

    const bool statsLine = withStatsLine && options.statsSeconds > 0;
    if (options.responsive || statsLine || options.metrics)
        settings->snapshot = new ServiceSnapshotExchange();
    settings->feedStatistics = options.responsive;
    if (statsLine) (new StatsReporter(settings->snapshot, options.statsSeconds))->create();
    // A port that cannot be listened on is reported, and the echo service runs all the same.
    if (options.metrics) startServiceMetrics(settings->snapshot, options.metricsAddress);
    return true;
}
