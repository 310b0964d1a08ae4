// morvane-probe: measures a UDP echo service (morvane's, or any that echoes datagrams back), or
// with --stamp a STAMP Session-Reflector: round trips, jitter, loss and bandwidth, live, summed
// up, and as JSON, CSV and a plot.
#include "probe/csv_writer.h"
#include "probe/foreign_sources.h"
#include "probe/json_report.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/plot_data.h"
#include "probe/probe_metrics.h"
#include "probe/probe_run.h"
#include "probe/summary.h"
#include "probe/svg_plot.h"
#include "probe/target_record.h"
#include "toolkit/net/address.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"
#include "toolkit/runtime/clock.h"
#include "toolkit/runtime/startup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kBadCommandLine = 2;

// The receive buffer asked for a run of several targets: two thousand replies of 512 bytes as the
// system counts them, a fifth of a second of 1,000 targets at 10 datagrams a second each.
constexpr std::int32_t kSeveralTargetsReceiveBuffer = 4 << 20;

std::atomic<int> interrupts{0};

void onInterrupt() { interrupts.fetch_add(1); }

// An output file, opened before anything is sent so that a path that cannot be written stops
// the run at once. "-" (for the JSON object) is standard output.
struct OutputFile {
    std::FILE* file = nullptr;
    bool owned = false;
    ~OutputFile() {
        if (owned && file) std::fclose(file);
    }
};

bool openOutput(const char* option, const std::string& path, OutputFile* out) {
    if (path.empty()) return true;
    if (path == "-" && std::strcmp(option, "--json") == 0) {
        out->file = stdout;
        return true;
    }
    out->file = std::fopen(path.c_str(), "wb");
    if (!out->file) {
        std::fprintf(stderr, "morvane-probe: %s: cannot write '%s': %s\n", option, path.c_str(),
                     std::strerror(errno));
        return false;
    }
    out->owned = true;
    return true;
}

bool finishOutput(const char* option, const std::string& path, OutputFile* out) {
    if (!out->file) return true;
    bool ok = std::fflush(out->file) == 0 && !std::ferror(out->file);
    if (out->owned) {
        ok = std::fclose(out->file) == 0 && ok;
        out->file = nullptr;
    }
    if (!ok) std::fprintf(stderr, "morvane-probe: %s: writing '%s' failed\n", option, path.c_str());
    return ok;
}

bool isBlankOrControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7f;
}

// The target's address (host, port), found without a word on standard output, which may carry
// the JSON object: an IPv6 address as the platform reads it (with its zone); the host as a
// whole dotted address by the platform's own reading; else as a name, through the name service,
// its first address in the system's order (of family 4 or 6 only when that is not 0). A text
// that is none of these is refused, never read as far as it goes ("127.0.0.1junk" is no
// address), and so is an address that is no one host: 0.0.0.0 and :: stand for every local
// address, 255.255.255.255 for every host of the local network; and so is an address of the
// other family than -4 or -6 asks for, and an IPv4 address written in IPv6 form (::ffff:a.b.c.d).
// Returns false with the one line to show in *message.
bool resolveTarget(const std::string& host, std::uint16_t port, std::int32_t family,
                   NAVRILnet_address_c* address, std::string* message) {
    const std::string quoted = "'" + host + "'";
    NAVRILnet_address_c a;
    if (a.readText(host.c_str(), NAVRILnet_address_c::NO_PORT) &&
        a.family() == NAVRILnet_address_c::IPV6) {
        if (family == NAVRILnet_address_c::IPV4) {
            *message = "morvane-probe: -4: " + quoted + " is an IPv6 address";
            return false;
        }
        // The probe's IPv6 endpoint is IPv6-only: the system would send such an address nowhere.
        NAVRILnet_address_c mapped;
        if (a.mapsIPv4(&mapped)) {
            char text[NAVRILnet_address_c::TEXT_SIZE];
            mapped.writeText(text, sizeof text, false);
            *message =
                "morvane-probe: " + quoted + " is an IPv4-mapped address; probe it as " + text;
            return false;
        }
    } else {
        // The platform's reading stops at a blank and takes what came before it; a whole
        // address has none.
        bool whole = !host.empty();
        for (char c : host) whole = whole && !isBlankOrControl(c);
        const std::uint32_t n = whole ? platform::inet_addr(host.c_str()) : INADDR_NONE;
        if (n != INADDR_NONE && family == NAVRILnet_address_c::IPV6) {
            *message = "morvane-probe: -6: " + quoted + " is an IPv4 address";
            return false;
        }
        if (n != INADDR_NONE) {
            a = NAVRILnet_address_c::ipv4(n, port);
        } else {
            std::int32_t count = 0;
            if (NAVRILnet_address_c::resolve(host.c_str(), port, family, &a, 1, &count) != 0 ||
                count < 1) {
                *message = "morvane-probe: cannot resolve host " + quoted;
                return false;
            }
        }
    }
    a.setPort(port);
    if (a.family() == NAVRILnet_address_c::IPV6) {
        if (a.isAny()) {
            *message = "morvane-probe: " + quoted +
                       " is no host to probe: :: stands for every local address";
            return false;
        }
    } else {
        const std::uint32_t n = a.ipv4Number();
        if (n == INADDR_ANY || n == INADDR_NONE) {
            *message = "morvane-probe: " + quoted + " is no host to probe: " +
                       (n == INADDR_ANY ? "0.0.0.0 stands for every local address"
                                        : "255.255.255.255 stands for every host of the network");
            return false;
        }
    }
    *address = a;
    return true;
}

// With --metrics or --metrics-file: serves the metrics and writes the file a first time, before
// anything is sent, and says where they are served on the text stream. False, after one line on
// standard error, when the port cannot be listened on or the file cannot be written: the probe
// has nothing to do without them.
bool startMetrics(const ProbeOptions& o, ProbeMetrics& metrics, std::FILE* text) {
    std::string error;
    if (o.metrics) {
        if (!metrics.serve(o.metricsAddress, &error)) {
            std::fprintf(stderr, "morvane-probe: --metrics: %s\n", error.c_str());
            return false;
        }
        ListenAddress served = o.metricsAddress;
        served.port = metrics.port();
        std::fprintf(text, "morvane-probe: metrics at http://%s/metrics\n", served.text().c_str());
        std::fflush(text);
    }
    if (!o.metricsFilePath.empty() && !metrics.startFile(o.metricsFilePath, &error)) {
        std::fprintf(stderr, "morvane-probe: --metrics-file: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Opens endpoint on every local address of family, on a port the platform picks.
bool openEndpoint(std::int32_t family, NAVRILnet_udp_c* endpoint) {
    if (family == NAVRILnet_address_c::IPV4) return endpoint->init(0) == 1;
    const std::uint8_t any[16] = {};
    return endpoint->initAddress(NAVRILnet_address_c::ipv6(any, 0)) == 1;
}

int probe(int argc, char** argv) {
    ProbeOptions options;
    std::string message;
    switch (parseProbeOptions(argc, argv, &options, &message)) {
        case ParseOutcome::help: std::fputs(message.c_str(), stdout); return 0;
        case ParseOutcome::bad:
            std::fprintf(stderr, "%s\n", message.c_str());
            return kBadCommandLine;
        case ParseOutcome::run: break;
    }

    OutputFile json, csvFile, plotFile;
    if (!openOutput("--json", options.jsonPath, &json) ||
        !openOutput("--csv", options.csvPath, &csvFile) ||
        !openOutput("--plot", options.plotPath, &plotFile))
        return kBadCommandLine;

    // The socket library and the clock, without the toolkit's banner: standard output carries
    // the probe's own lines (and may carry the JSON object).
    NAVRILstartWinsock();
    NAVRILstartClock();

    // Every target is found before anything is sent; two that come to one address are one.
    const std::size_t count = options.targets.size();
    const bool several = count > 1;
    std::vector<ProbeTarget> aims(count);
    bool families[2] = {false, false};
    for (std::size_t i = 0; i < count; ++i) {
        const ProbeOptions::Target& t = options.targets[i];
        std::string problem;
        if (!resolveTarget(t.host, t.port, options.family, &aims[i].address, &problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return kBadCommandLine;
        }
        aims[i].text = ForeignSources::addressText(aims[i].address);
        families[aims[i].address.family() == NAVRILnet_address_c::IPV6 ? 1 : 0] = true;
        for (std::size_t k = 0; k < i; ++k) {
            if (aims[k].address == aims[i].address) {
                std::fprintf(stderr, "morvane-probe: '%s' and '%s' are one target, %s\n",
                             options.targets[k].written.c_str(), t.written.c_str(),
                             aims[i].text.c_str());
                return kBadCommandLine;
            }
        }
    }
    NAVRILnet_udp_c ipv4, ipv6;
    ProbeRun::Endpoints endpoints;
    if ((families[0] && !openEndpoint(NAVRILnet_address_c::IPV4, &ipv4)) ||
        (families[1] && !openEndpoint(NAVRILnet_address_c::IPV6, &ipv6))) {
        std::fprintf(stderr, "morvane-probe: cannot open a UDP socket\n");
        return 1;
    }
    if (families[0]) endpoints.ipv4 = &ipv4;
    if (families[1]) endpoints.ipv6 = &ipv6;
    // Replies from many targets come in bursts, and some come while the loop is sending: a receive
    // buffer of the system's default size (on Linux about 160 replies) fills within
    // milliseconds. Asked for where there are several; the system may grant less.
    if (several) {
        for (NAVRILnet_udp_c* e : {endpoints.ipv4, endpoints.ipv6})
            if (e) e->askReceiveBuffer(kSeveralTargetsReceiveBuffer);
    }
    // One target: its endpoint is aimed at it once.
    NAVRILnet_udp_c& first = aims[0].address.family() == NAVRILnet_address_c::IPV6 ? ipv6 : ipv4;
    if (!first.setSendAddress(aims[0].address)) {
        std::fprintf(stderr, "morvane-probe: cannot open a UDP socket\n");
        return 1;
    }
    const std::string& target = aims[0].text;

    // With the JSON object on standard output, everything else goes to standard error.
    std::FILE* text = json.file == stdout ? stderr : stdout;
    LiveOutput live(text, platform::isTerminal(text), options.quiet, target);
    std::optional<CsvWriter> csvWriter;
    if (csvFile.file)
        csvWriter.emplace(csvFile.file, options.stamp ? StampForm::CSV_COLUMNS : nullptr, several);
    CsvWriter* csv = csvWriter ? &*csvWriter : nullptr;
    // Each target's plot data, with --plot: of several, each keeps the share of the points that
    // its series has in a picture of up to MAX_PLOT_SERIES.
    std::vector<PlotData> plotData(options.plotPath.empty() ? 0 : count,
                                   PlotData(std::min(count, MAX_PLOT_SERIES)));

    // Every target is added before the metrics are served: the endpoint reads their names.
    std::optional<ProbeMetrics> metrics;
    std::vector<TargetMetrics*> targetMetrics(count, nullptr);
    if (options.metrics || !options.metricsFilePath.empty()) {
        metrics.emplace(options.timeout);
        for (std::size_t i = 0; i < count; ++i)
            targetMetrics[i] = &metrics->addTarget(aims[i].text);
        if (!startMetrics(options, *metrics, text)) return kBadCommandLine;
    }

    platform::catchInterrupt(onInterrupt);
    const char* formText = options.form == ReplyForm::automatic ? "auto" : formName(options.form);
    if (!options.quiet) {
        for (std::size_t i = 0; i < count; ++i) {
            // Several targets: each as the user wrote it, and the address probed when that is
            // another text.
            const std::string& written = options.targets[i].written;
            const std::string named = !several || written == aims[i].text
                                          ? aims[i].text
                                          : written + " (" + aims[i].text + ")";
            std::fprintf(text, "PROBE %s: %d-byte datagrams, %s form\n", named.c_str(),
                         options.size, formText);
        }
    }
    const double start = NAVRILnet_socketbase_c::timeInSeconds();
    std::vector<std::unique_ptr<TargetRecord>> records;
    std::vector<TargetRecord*> recordList;
    for (std::size_t i = 0; i < count; ++i) {
        aims[i].run = targetRunNumber(start, static_cast<std::uint32_t>(i),
                                      static_cast<std::uint32_t>(count));
        TargetFeeds feeds;
        feeds.live = &live;
        feeds.csv = csv;
        feeds.plot = plotData.empty() ? nullptr : &plotData[i];
        feeds.metrics = targetMetrics[i];
        if (several) feeds.name = options.targets[i].written;
        records.push_back(std::make_unique<TargetRecord>(options, aims[i], feeds, start));
        recordList.push_back(records.back().get());
    }
    ProbeRun run(options, endpoints, recordList, live, interrupts);
    if (metrics) run.publishMetricsTo(&*metrics);
    const RunFigures all = run.run();
    std::string metricsError;
    const bool metricsWritten = !metrics || metrics->finishFile(&metricsError);
    if (!metricsWritten)
        std::fprintf(stderr, "morvane-probe: --metrics-file: %s\n", metricsError.c_str());
    const ProbeFigures& figures = all.targets.front();

    std::fprintf(text, "\n%s", formatSummaries(all, options.quiet).c_str());
    std::fflush(text);

    bool written = metricsWritten;
    if (json.file) {
        std::fprintf(json.file, "%s\n",
                     several ? formatRunJson(all).c_str() : formatJson(figures).c_str());
        written = finishOutput("--json", options.jsonPath, &json) && written;
    }
    if (csv) written = finishOutput("--csv", options.csvPath, &csvFile) && csv->good() && written;
    if (plotFile.file) {
        SvgPlotInput plot;
        setPlotHeadings(all.targets, &plot);
        // The picture draws the targets that plotSeriesChoice picks: only theirs need the
        // cumulative distribution.
        std::vector<double> p50s;
        for (const ProbeFigures& f : all.targets)
            p50s.push_back(f.counts.answered == 0 ? std::nan("") : f.p50);
        std::vector<bool> drawn(count, !several);
        for (std::size_t i : plotSeriesChoice(p50s)) drawn[i] = true;
        for (std::size_t i = 0; i < count; ++i) {
            const ProbeFigures& f = all.targets[i];
            PlotSeries series;
            series.name = f.shownName();
            series.data = &plotData[i];
            if (drawn[i]) series.cumulative = records[i]->distribution().cumulative(2000);
            series.p50 = f.p50;
            series.p99 = f.p99;
            plot.series.push_back(std::move(series));
            plot.duration = std::fmax(plot.duration, f.duration);
        }
        std::fputs(renderSvgPlot(plot).c_str(), plotFile.file);
        written = finishOutput("--plot", options.plotPath, &plotFile) && written;
    }
    if (!written) return 1;
    return all.exitStatus();
}

}  // namespace

int main(int argc, char** argv) {
    // The libraries that throw (CLI11, nlohmann-json) are caught where they are called; what
    // could still come here is an allocation failure.
    try {
        return probe(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane-probe: %s\n", error.what());
        return kBadCommandLine;
    }
}
