// morvane-probe: measures a UDP echo service (morvane's, or any that echoes datagrams back), or
// with --stamp a STAMP Session-Reflector: round trips, jitter, loss and bandwidth, live, summed
// up, and as JSON, CSV and a plot.
#include "probe/csv_writer.h"
#include "probe/json_report.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/plot_data.h"
#include "probe/probe_metrics.h"
#include "probe/probe_run.h"
#include "probe/summary.h"
#include "probe/svg_plot.h"
#include "probe/target_record.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"
#include "toolkit/runtime/clock.h"
#include "toolkit/runtime/startup.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

constexpr int kBadCommandLine = 2;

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

// The target's IPv4 number (network byte order), found without a word on standard output, which
// may carry the JSON object: the host as a whole dotted address by the platform's own reading,
// else as a name the name service knows. A text that is neither is refused, never read as far
// as it goes ("127.0.0.1junk" is no address), and so is an address that is no one host: 0.0.0.0
// stands for every local address, 255.255.255.255 for every host of the local network. Returns
// false with the one line to show in *message.
bool resolveTarget(const std::string& host, std::uint32_t* ipNumber, std::string* message) {
    // The platform's reading stops at a blank and takes what came before it; a whole address
    // has none.
    bool whole = !host.empty();
    for (char c : host) whole = whole && !isBlankOrControl(c);
    std::uint32_t n = whole ? platform::inet_addr(host.c_str()) : INADDR_NONE;
    if (n == INADDR_NONE) {
        const platform::hostent* entry = platform::gethostbyname(host.c_str());
        if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr ||
            entry->h_addr_list[0] == nullptr) {
            *message = "morvane-probe: cannot resolve host '" + host + "'";
            return false;
        }
        std::memcpy(&n, entry->h_addr_list[0], sizeof n);
    }
    if (n == INADDR_ANY || n == INADDR_NONE) {
        *message = "morvane-probe: '" + host + "' is no host to probe: " +
                   (n == INADDR_ANY ? "0.0.0.0 stands for every local address"
                                    : "255.255.255.255 stands for every host of the network");
        return false;
    }
    *ipNumber = n;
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

    std::uint32_t ipNumber = 0;
    std::string problem;
    if (!resolveTarget(options.host, &ipNumber, &problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return kBadCommandLine;
    }
    char ip[32];
    NAVRILnet_socketbase_c::ipNumToText(ipNumber, ip);
    NAVRILnet_udp_c endpoint;
    if (!endpoint.init(0) || !endpoint.setSendAddress(ip, options.port)) {
        std::fprintf(stderr, "morvane-probe: cannot open a UDP socket\n");
        return 1;
    }
    const std::string target = std::string(ip) + ":" + std::to_string(options.port);

    // With the JSON object on standard output, everything else goes to standard error.
    std::FILE* text = json.file == stdout ? stderr : stdout;
    LiveOutput live(text, platform::isTerminal(text), options.quiet, target);
    std::optional<CsvWriter> csvWriter;
    if (csvFile.file)
        csvWriter.emplace(csvFile.file, options.stamp ? StampForm::CSV_COLUMNS : nullptr);
    CsvWriter* csv = csvWriter ? &*csvWriter : nullptr;
    PlotData plotData;

    std::optional<ProbeMetrics> metrics;
    TargetMetrics* targetMetrics = nullptr;
    if (options.metrics || !options.metricsFilePath.empty()) {
        metrics.emplace(options.timeout);
        targetMetrics = &metrics->addTarget(target);
        if (!startMetrics(options, *metrics, text)) return kBadCommandLine;
    }

    platform::catchInterrupt(onInterrupt);
    if (!options.quiet)
        std::fprintf(text, "PROBE %s: %d-byte datagrams, %s form\n", target.c_str(), options.size,
                     options.form == ReplyForm::automatic ? "auto" : formName(options.form));
    ProbeTarget aim;
    aim.ip = endpoint.sendIPNumber();
    aim.port = options.port;
    aim.text = target;
    TargetFeeds feeds;
    feeds.live = &live;
    feeds.csv = csv;
    feeds.plot = options.plotPath.empty() ? nullptr : &plotData;
    feeds.metrics = targetMetrics;
    TargetRecord record(options, aim, feeds, NAVRILnet_socketbase_c::timeInSeconds());
    ProbeRun run(options, endpoint, record, live, interrupts);
    if (metrics) run.publishMetricsTo(&*metrics);
    const ProbeFigures figures = run.run();
    std::string metricsError;
    const bool metricsWritten = !metrics || metrics->finishFile(&metricsError);
    if (!metricsWritten)
        std::fprintf(stderr, "morvane-probe: --metrics-file: %s\n", metricsError.c_str());

    std::fprintf(text, "\n%s", formatSummary(figures).c_str());
    std::fflush(text);

    bool written = metricsWritten;
    if (json.file) {
        std::fprintf(json.file, "%s\n", formatJson(figures).c_str());
        written = finishOutput("--json", options.jsonPath, &json) && written;
    }
    if (csv) written = finishOutput("--csv", options.csvPath, &csvFile) && csv->good() && written;
    if (plotFile.file) {
        SvgPlotInput plot;
        plot.title = "morvane-probe " + target + ", " + figures.date;
        char subtitle[200];
        std::snprintf(subtitle, sizeof subtitle,
                      "%" PRIu64 " sent, %" PRIu64 " answered, %" PRIu64 " lost, %" PRIu64
                      " wrong; %d-byte datagrams, reply form %s",
                      figures.counts.sent, figures.counts.answered, figures.counts.lost,
                      figures.counts.wrong, figures.size, formName(figures.form));
        plot.subtitle = subtitle;
        if (figures.stamp) plot.note = stampPlotNote(*figures.stamp);
        plot.data = &plotData;
        plot.cumulative = record.distribution().cumulative(2000);
        plot.p50 = figures.p50;
        plot.p99 = figures.p99;
        plot.duration = figures.duration;
        std::fputs(renderSvgPlot(plot).c_str(), plotFile.file);
        written = finishOutput("--plot", options.plotPath, &plotFile) && written;
    }
    if (!written) return 1;
    return figures.exitStatus();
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
