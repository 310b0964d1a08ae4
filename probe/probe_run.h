// The loop of a run: the schedule of the sends, the waits, the sends through one UDP endpoint of
// the toolkit and the draining of the replies, the user's interrupts and the redraws of the
// status line. What each datagram comes to, and the figures at the end, are the target's record
// (target_record.h): the loop asks it for each datagram, hands it every datagram received, and
// asks it what is in flight and when the next limit runs out.
#pragma once

#include "probe/figures.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/target_record.h"
#include "toolkit/net/udp_endpoint.h"

#include <atomic>
#include <cmath>
#include <cstdint>

class ProbeMetrics;

class ProbeRun {
public:
    // endpoint is open and aimed at the record's target; live is where the record's reply lines
    // go and where the loop draws the status line. interrupts counts the user's interrupts: the
    // first stops the sending and lets the replies in flight come in, the second ends the run at
    // once.
    ProbeRun(const ProbeOptions& options, NAVRILnet_udp_c& endpoint, TargetRecord& record,
             LiveOutput& live, const std::atomic<int>& interrupts);

    // Sends and receives until the count, the duration or an interrupt ends the sending and
    // every datagram sent is answered, wrong or lost. Returns the record's figures.
    ProbeFigures run();

    // Where the loop publishes the targets' metrics, a few times a second and once at the end
    // (after the figures): with --metrics or --metrics-file.
    void publishMetricsTo(ProbeMetrics* to) { metrics = to; }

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
    bool sendingOver(double now);
    void drawStatus(double now, bool force);

    const ProbeOptions& options;
    NAVRILnet_udp_c& endpoint;
    TargetRecord& record;
    LiveOutput& live;
    const std::atomic<int>& interrupts;

    double start;
    double nextSend = 0;
    // The window had room before the next send was due: that send keeps the schedule. Else the
    // window held it back, and the one after it is an interval after it; so too after the first
    // send, from which the schedule starts.
    bool roomBeforeDue = false;
    bool sending = true;
    bool polling;
    double lastReply = -HUGE_VAL;  // clock reading of the last datagram received
    ProbeMetrics* metrics = nullptr;
};
