// The loop of a run: the schedule of the sends to every target, the waits, the sends through one
// UDP endpoint of the toolkit per address family and the draining of the replies, the user's
// interrupts and the redraws of the status line. What each datagram comes to, and the figures
// at the end, are the targets' records (target_record.h): the loop asks a record for each of its
// datagrams, hands it every datagram received from its address, and asks it what is in flight
// and when its next limit runs out.
#pragma once

#include "probe/figures.h"
#include "probe/foreign_sources.h"
#include "probe/live_output.h"
#include "probe/options.h"
#include "probe/target_record.h"
#include "toolkit/net/address.h"
#include "toolkit/net/udp_endpoint.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

class ProbeMetrics;

class ProbeRun {
public:
    // The endpoints of a run, one for each family that a target is of (else null), open.
    struct Endpoints {
        NAVRILnet_udp_c* ipv4 = nullptr;
        NAVRILnet_udp_c* ipv6 = nullptr;
    };

    // records are the targets' (the caller's, each of its own address; with several, each with
    // its own run number); live is where their reply lines go and where the loop draws the
    // status line. Every target is sent the same schedule, target i's offset by i / N of an
    // interval, so that the sends of N targets are spread over the interval. interrupts counts
    // the user's interrupts: the first stops the sending and lets the replies in flight come in,
    // the second ends the run at once.
    ProbeRun(const ProbeOptions& options, const Endpoints& endpoints,
             const std::vector<TargetRecord*>& records, LiveOutput& live,
             const std::atomic<int>& interrupts);
    // One target through one endpoint, open and aimed at it. With one target every datagram
    // received goes to its record, which counts those from elsewhere as its foreign replies.
    ProbeRun(const ProbeOptions& options, NAVRILnet_udp_c& endpoint, TargetRecord& record,
             LiveOutput& live, const std::atomic<int>& interrupts);

    // Sends and receives until the count (for each target), the duration or an interrupt ends
    // the sending and every datagram sent is answered, wrong or lost. Returns the records'
    // figures and the run's own.
    RunFigures run();

    // Where the loop publishes the targets' metrics, a few times a second and once at the end
    // (after the figures): with --metrics or --metrics-file.
    // With several targets the run's own foreign count is among them.
    void publishMetricsTo(ProbeMetrics* to);

private:
    // What the loop keeps of each target beside its record.
    struct Slot {
        TargetRecord* record = nullptr;
        NAVRILnet_udp_c* endpoint = nullptr;
        double nextSend = 0;
        bool started = false;  // its first datagram is sent: the schedule runs from it
        bool held = false;     // a send came due while the window was full
        bool done = false;     // its sending is over
        bool armed = false;    // it has an entry among the limits
    };
    // A time and the index of its slot, soonest first.
    using Entry = std::pair<double, std::uint32_t>;
    using Queue = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

    struct AddressHash {
        std::size_t operator()(const NAVRILnet_address_c& a) const;
    };

    void index();
    // Whether the run still sends: no interrupt and the duration not over.
    bool stillSending(double now);
    // Whether slot s still sends; marks it done when not.
    bool slotSending(Slot& s, double now);
    bool sendingOver(double now) { return !stillSending(now) || active == 0; }
    // Sends the next datagram of slot s at now; onSchedule: the window had room when it came due.
    void sendOne(std::uint32_t i, double now, bool onSchedule);
    // Sends what is due at now, each slot's losses first; returns the clock after the last.
    double sendDue(double now);
    // Gives up what slot s has lost by now.
    void lossesOf(Slot& s, double now);
    // Sends slot i's held datagram once its window has room.
    void release(std::uint32_t i, double now);
    // Puts slot i among the limits, when it has a datagram in flight and no entry there yet.
    void arm(std::uint32_t i);
    // Gives up what is lost of every slot whose limit has passed by now.
    void limitsDue(double now);
    // Takes one datagram of length bytes from the address from, received at now.
    void takeDatagram(std::int32_t length, const NAVRILnet_address_c& from, double now);
    // Takes the datagrams that have come to endpoint, and sends what comes due meanwhile, until
    // none is left or until something else is due: the clock reaches until, a redraw, or an
    // interrupt.
    void drainReplies(NAVRILnet_udp_c& endpoint, double until);
    void drawStatus(double now, bool force);
    // The slot of the target at address, or null.
    Slot* slotAt(const NAVRILnet_address_c& address);
    // The record's figures folded into the run's totals.
    RunFigures figures(double end);

    const ProbeOptions& options;
    Endpoints endpoints;
    LiveOutput& live;
    const std::atomic<int>& interrupts;
    std::vector<Slot> slots;
    bool several;
    std::unordered_map<NAVRILnet_address_c, std::uint32_t, AddressHash> bySource;
    std::unordered_map<std::uint32_t, std::uint32_t> byRun;
    Queue sends;   // slots whose next send is scheduled, by its time
    Queue limits;  // slots with datagrams in flight, by a time no later than their next limit

    double start;
    bool sending = true;
    std::size_t active;          // slots still sending
    std::uint64_t inFlight = 0;  // over every slot
    bool polling;
    double lastReply = -HUGE_VAL;  // clock reading of the last datagram received
    ProbeMetrics* metrics = nullptr;
    // Datagrams from addresses that are no target (with several targets).
    std::uint64_t foreignCount = 0;
    ForeignSources foreignSources;
};
