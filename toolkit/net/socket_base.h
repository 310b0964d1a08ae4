// The base of every endpoint of the toolkit: the virtual socketDescriptor, the clock reader
// timeInSeconds, a traffic-statistics record fed by its user (latency, intervals, bandwidths),
// and the readiness wait over several endpoints.
#pragma once

#include "toolkit/platform/platform.h"

#include <cstdint>

class NAVRILnet_socketbase_c {
public:
    // Every figure, count, byte counter and window entry 0; the four time stamps of the record
    // (both start times, both previous rate times) set to one clock reading.
    NAVRILnet_socketbase_c();
    // Field by field: the copy carries every figure, both windows, their indices and the time
    // stamps, and continues the statistics on its own.
    NAVRILnet_socketbase_c(const NAVRILnet_socketbase_c& other) = default;
    NAVRILnet_socketbase_c& operator=(const NAVRILnet_socketbase_c& other) = default;
    // Releases nothing: the record holds no resources.
    virtual ~NAVRILnet_socketbase_c();

    // The endpoint's socket descriptor. The base has no socket: it prints "In Socketbase\n" to
    // standard output and returns 0.
    virtual std::int32_t socketDescriptor() const;

    // The toolkit clock (NAVRILtimeOfDay) in seconds: tv_sec + tv_usec * 0.000001. Meaningful
    // after NAVRILstartup; any thread may call it.
    static double timeInSeconds();

    // Host and address helpers. IP numbers are IPv4 addresses in network byte order, 0 meaning
    // no address; dotted texts take at most 15 characters and a zero byte, so the text buffers
    // given here have room for 16 bytes. They keep no state and are safe on several threads.
    //
    // The dotted text of ipNumber into text; the empty text for 0. Nothing for a null text.
    static void ipNumToText(std::uint32_t ipNumber, char* text);
    // Resolves name, a host name or a dotted text, into text: 1 with its first IPv4 address from
    // the name service, or, when the name service knows nothing, with the address that reading
    // name as four decimal numbers up to 255 gives (leading blanks skipped, leading zeros not
    // octal, anything after the fourth number ignored). Otherwise 0 and "?.?.?.?". Every
    // failure of the name service prints "Unable to resolve hostname: <name>", followed by a
    // second line when the dotted reading fails too.
    static std::int32_t hostnameToIPText(const char* name, char* text);
    // The local host's first IPv4 address by name lookup; 0 with a message when the local name
    // or its lookup fails, 0 without one when the entry has no IPv4 address.
    static std::uint32_t selfIPNumber();
    // The dotted text of selfIPNumber, or the empty text.
    static void selfIPText(char* text);
    // The full name of the host called name: the reverse entry's name of its first address
    // when that differs from name, else name itself. Into dst, of len bytes: at most len - 1
    // characters, then zero bytes to the end; nothing when len is 0 or less.
    static void canonicalHostName(const char* name, char* dst, std::int32_t len);
    // canonicalHostName of the local host's name; the empty text when there is no local name.
    static void localHostName(char* dst, std::int32_t len);

    // Blocks until at least one of endpointCount endpoints has data to read, or until the limit
    // passes (null: no limit; zero: look once). Null entries are skipped. Returns 1 when an
    // endpoint became ready, with readyFlags[i] set to 1 or 0 for every non-null entry (the flags
    // of null entries are left alone). Returns 0, writing no flag, when the limit passed, when
    // the platform's wait failed (no non-null entry, a descriptor that is not a socket), and at
    // once, without waiting, when an entry is not open (negative descriptor). Only the first 64
    // distinct descriptors, in index order, take part; an entry left out gets flag 0. The
    // endpoints are only asked for their descriptors (through the virtual socketDescriptor), so
    // the data stays queued for their next receive. Allocates nothing, takes no lock.
    static std::int32_t waitForReadable(const NAVRILnet_socketbase_c* const* endpoints,
                                        std::int32_t* readyFlags, std::int32_t endpointCount,
                                        const platform::timeval* timeout);

    // Recording: the user of the endpoint calls these after each event. None can fail; none
    // allocates. Not safe against concurrent calls on one object.
    //
    // A latency sample in the caller's unit. Last, smallest and largest keep the sample's sign;
    // the total, the average, the window of the latest 100 and its jitter use magnitudes.
    void recordLatency(double latency);
    // After a reception of bytes (counted modulo 2^32): interval since the previous reception,
    // instantaneous and average receive bandwidth, and the window of the latest 100 bandwidths.
    void recordDataReceived(std::uint32_t bytes);
    // After a sending of bytes (counted modulo 2^32): instantaneous and average send bandwidth.
    void recordDataSent(std::uint32_t bytes);

    // The figures, as they stand after the latest event; all 0 on a new object. Times in
    // seconds, bandwidths in bytes per second, latencies in the caller's unit.
    double getLastLatency() const { return lastLatency; }
    double getMinLatency() const { return minLatency; }
    double getMaxLatency() const { return maxLatency; }
    double getAverageLatency() const { return averageLatency; }
    double getWindowMeanLatency() const { return windowMeanLatency; }
    double getLatencyJitter() const { return latencyJitter; }
    double getLastReceiveInterval() const { return lastReceiveInterval; }
    double getMinReceiveInterval() const { return minReceiveInterval; }
    double getMaxReceiveInterval() const { return maxReceiveInterval; }
    double getAverageReceiveInterval() const { return averageReceiveInterval; }
    double getInstantReceiveBandwidth() const { return instantReceiveBandwidth; }
    double getAverageReceiveBandwidth() const { return averageReceiveBandwidth; }
    double getWindowMeanReceiveBandwidth() const { return windowMeanReceiveBandwidth; }
    double getReceiveBurstiness() const { return receiveBurstiness; }
    double getInstantSendBandwidth() const { return instantSendBandwidth; }
    double getAverageSendBandwidth() const { return averageSendBandwidth; }
    std::uint32_t getReceiveCount() const { return receiveCount; }
    std::uint32_t getSendCount() const { return sendCount; }
    std::uint32_t getBytesReceived() const { return bytesReceived; }
    std::uint32_t getBytesSent() const { return bytesSent; }

private:
    // Both windows are rings of this many entries.
    static constexpr std::int32_t WINDOW_SIZE = 100;

    // The steps of the recording operations, called only by them and in their order.
    void updateLatencyWindow(double latency);
    void updateReceiveWindow(double bandwidth);
    void updateInstantReceiveBandwidth();
    void updateAverageReceiveBandwidth();
    void updateInstantSendBandwidth();
    void updateAverageSendBandwidth();

    // Sum, mean and mean absolute deviation of window[0] .. window[n - 1], computed afresh.
    static void windowStatistics(const double* window, std::int32_t n, double* sum, double* mean,
                                 double* deviation);

    double lastLatency;
    double totalLatency;
    double minLatency;
    double maxLatency;
    double averageLatency;
    std::uint32_t latencyCount;
    std::uint32_t sendCount;
    std::uint32_t receiveCount;
    double lastReceiveInterval;
    double totalReceiveInterval;
    double minReceiveInterval;
    double maxReceiveInterval;
    double averageReceiveInterval;
    double lastReceiveTime;
    double updateTime;  // working value of the four bandwidth steps
    double previousSendRateTime;
    double previousReceiveRateTime;
    double sendStartTime;
    double receiveStartTime;
    std::uint32_t previousBytesReceived;
    std::uint32_t previousBytesSent;
    std::uint32_t bytesReceived;
    std::uint32_t bytesSent;
    double instantReceiveBandwidth;
    double instantSendBandwidth;
    double averageReceiveBandwidth;
    double averageSendBandwidth;
    double windowMeanLatency;
    double windowMeanReceiveBandwidth;
    double latencyJitter;
    double receiveBurstiness;
    double latencyWindow[WINDOW_SIZE];
    double receiveBandwidthWindow[WINDOW_SIZE];
    double latencyWindowSum;
    double receiveBandwidthWindowSum;
    std::int32_t latencyWindowIndex;
    std::int32_t receiveBandwidthWindowIndex;
};
