// The base of every endpoint of the toolkit: the virtual socketDescriptor, the clock reader
// timeInSeconds, and a traffic-statistics record fed by its user (latency, intervals, bandwidths).
#pragma once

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
