// Starting the echo service as the command line asks: the toolkit, the bind address, the
// snapshot, the statistics line and the metrics endpoint.
#pragma once

#include "app/echo_server.h"
#include "app/options.h"

#include <string>

// Starts the toolkit (NAVRILstartup) and turns options into settings for runEchoServer (the
// reflector's port and kind with --stamp, the same address and reply limit for it): resolves
// --bind with the toolkit's host helpers (a text with a colon read as an IPv6 address, which
// is then served alone; --ipv6 adds every IPv6 address), makes the snapshot exchange when something
// shows the counters (the responsive window, the statistics line when withStatsLine, the metrics),
// feeds the endpoint's statistics for the responsive window only, and starts the statistics thread
// and the metrics endpoint (startServiceMetrics, whose failure to listen ends nothing). The
// exchange lives until the process ends. A bind address of 0.0.0.0 serves every address, as no
// --bind does. Returns true with settings filled; false when the bind address cannot be resolved
// or is no local address (255.255.255.255), or holds a colon and is no IPv6 address, with the error
// line (ending in a line feed) in *errorLine, nothing bound and no thread started.
bool prepareService(const ServiceOptions& options, bool withStatsLine, EchoSettings* settings,
                    std::string* errorLine);
