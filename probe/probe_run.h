// One run of the probe: datagrams to the target through one UDP endpoint of the toolkit, their
// replies checked and accounted, the statistics record fed, and the figures at the end.
#pragma once

#include "probe/accounting.h"
#include "probe/csv_writer.h"
#include "probe/distribution.h"
#include "probe/figures.h"
#include "probe/foreign_sources.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/payload.h"
#include "probe/plot_data.h"
#include "probe/reply_check.h"
#include "probe/send_order_jitter.h"
#include "probe/stamp_form.h"
#include "toolkit/net/udp_endpoint.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

class ProbeRun {
public:
    // endpoint is open and aimed at the target (targetIP in network byte order, port in host
    // byte order); csv and plot may be null. interrupts counts the user's interrupts: the first
    // stops the sending and lets the replies in flight come in, the second ends the run at once.
    ProbeRun(const ProbeOptions& options, NAVRILnet_udp_c& endpoint, std::uint32_t targetIP,
             std::uint16_t port, const std::string& targetText, LiveOutput& live, CsvWriter* csv,
             PlotData* plot, const std::atomic<int>& interrupts);

    // Sends and receives until the count, the duration or an interrupt ends the sending and
    // every datagram sent is answered, wrong or lost. Returns the figures.
    ProbeFigures run();

    // The cumulative distribution of the round trips, for the plot.
    RoundTripDistribution& distribution() { return roundTrips; }

private:
    void sendOne(double now);
    // Whether a send is due at now: sending goes on, the window has room and the schedule says
    // so. Notes when the room came before the send was due.
    bool sendIsDue(double now);
    // Gives up what is lost, then sends while a send is due; returns the clock after the last.
    double sendDue(double now);
    // Takes the datagrams that have come, and sends what comes due meanwhile, until none is left
    // or until something else is due: the clock reaches until, a redraw, or an interrupt.
    void drainReplies(double until);
    void takeReply(std::int32_t length, double now);
    void takeLosses(double now);
    bool sendingOver(double now);
    void drawStatus(double now, bool force);
    ProbeFigures figures(double end);

    const ProbeOptions& options;
    NAVRILnet_udp_c& endpoint;
    std::string target;
    LiveOutput& live;
    CsvWriter* csv;
    PlotData* plot;
    const std::atomic<int>& interrupts;

    double start = 0;
    std::string startDate;
    ReplyForm form;
    ProbePayload payload;
    ReplyCheck replies;
    ProbeAccounting account;
    // With --stamp the datagrams and the reading of the replies are STAMP's (stamp_form.h):
    // the run asks it for each datagram, hands it each reply, and takes its figures at the end.
    std::unique_ptr<StampForm> stamp;
    RoundTripDistribution roundTrips;
    double lastRoundTrip = 0;
    double nextSend = 0;
    // The window had room before the next send was due: that send keeps the schedule. Else the
    // window held it back, and the one after it is an interval after it; so too after the first
    // send, from which the schedule starts.
    bool roomBeforeDue = false;
    bool sending = true;
    bool polling;
    double lastReply = -HUGE_VAL;  // clock reading of the last datagram received
    // The probe's own figures beside the statistics record's.
    ReceivedBytes received;
    SendOrderJitter jitter{account, options.timeout};
    ForeignSources foreignSources;

    // Notes where a foreign reply of length bytes came from, and shows it.
    void noteForeign(std::int32_t length);
    // The CSV row's extra columns of datagram sequence: the STAMP form's, or none.
    const char* extraColumns(std::uint64_t sequence) {
        return stamp ? stamp->columns(sequence) : nullptr;
    }
};
