// The socket base: clock reader and traffic statistics. Every figure is recomputed from its
// fields at each event; nothing is allocated.
#include "toolkit/net/socket_base.h"

#include "toolkit/platform/platform.h"
#include "toolkit/runtime/clock.h"

#include <cmath>
#include <cstdio>

NAVRILnet_socketbase_c::NAVRILnet_socketbase_c()
    : lastLatency(0),
      totalLatency(0),
      minLatency(0),
      maxLatency(0),
      averageLatency(0),
      latencyCount(0),
      sendCount(0),
      receiveCount(0),
      lastReceiveInterval(0),
      totalReceiveInterval(0),
      minReceiveInterval(0),
      maxReceiveInterval(0),
      averageReceiveInterval(0),
      // Written by the first reception and the first bandwidth step before either is read.
      lastReceiveTime(0),
      updateTime(0),
      previousSendRateTime(0),
      previousReceiveRateTime(0),
      sendStartTime(0),
      receiveStartTime(0),
      previousBytesReceived(0),
      previousBytesSent(0),
      bytesReceived(0),
      bytesSent(0),
      instantReceiveBandwidth(0),
      instantSendBandwidth(0),
      averageReceiveBandwidth(0),
      averageSendBandwidth(0),
      windowMeanLatency(0),
      windowMeanReceiveBandwidth(0),
      latencyJitter(0),
      receiveBurstiness(0),
      latencyWindow(),
      receiveBandwidthWindow(),
      latencyWindowSum(0),
      receiveBandwidthWindowSum(0),
      latencyWindowIndex(0),
      receiveBandwidthWindowIndex(0) {
    const double now = timeInSeconds();
    previousSendRateTime = now;
    previousReceiveRateTime = now;
    sendStartTime = now;
    receiveStartTime = now;
}

NAVRILnet_socketbase_c::~NAVRILnet_socketbase_c() = default;

std::int32_t NAVRILnet_socketbase_c::socketDescriptor() const {
    std::printf("In Socketbase\n");
    return 0;
}

double NAVRILnet_socketbase_c::timeInSeconds() {
    platform::timeval timeSec;
    NAVRILtimeOfDay(&timeSec, nullptr);
    // The pair is not normalised (tv_usec may pass 999,999); the sum takes it as it is.
    const double fraction =
        static_cast<double>(static_cast<std::int32_t>(timeSec.tv_usec)) * 0.000001;
    return static_cast<double>(static_cast<std::int32_t>(timeSec.tv_sec)) + fraction;
}

void NAVRILnet_socketbase_c::windowStatistics(const double* window, std::int32_t n, double* sum,
                                              double* mean, double* deviation) {
    // Every recording goes over the whole window twice. Four partial sums, added at the end,
    // let the additions of a pass overlap instead of each waiting for the one before; the
    // result differs from one running sum by rounding alone.
    double part[4] = {0, 0, 0, 0};
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::int32_t k = 0; k < 4; ++k) part[k] += window[i + k];
    for (; i < n; ++i) part[0] += window[i];
    const double total = (part[0] + part[1]) + (part[2] + part[3]);
    *sum = total;
    const double average = total / static_cast<double>(n);
    *mean = average;
    double spread[4] = {0, 0, 0, 0};
    for (i = 0; i + 4 <= n; i += 4)
        for (std::int32_t k = 0; k < 4; ++k) spread[k] += std::fabs(window[i + k] - average);
    for (; i < n; ++i) spread[0] += std::fabs(window[i] - average);
    *deviation = ((spread[0] + spread[1]) + (spread[2] + spread[3])) / static_cast<double>(n);
}

// ---- Latency ---------------------------------------------------------------------------------

void NAVRILnet_socketbase_c::recordLatency(double latency) {
    if (latencyCount == 0) minLatency = latency;
    lastLatency = latency;
    if (latency > maxLatency) maxLatency = latency;
    if (minLatency > latency) minLatency = latency;
    updateLatencyWindow(latency);
}

void NAVRILnet_socketbase_c::updateLatencyWindow(double latency) {
    const double v = std::fabs(latency);
    // The count before this sample: once 100 are held, the ring is full whatever the index.
    const std::int32_t n = latencyCount >= static_cast<std::uint32_t>(WINDOW_SIZE)
                               ? WINDOW_SIZE
                               : latencyWindowIndex + 1;
    totalLatency += v;
    latencyWindow[latencyWindowIndex] = v;
    windowStatistics(latencyWindow, n, &latencyWindowSum, &windowMeanLatency, &latencyJitter);
    latencyCount += 1;
    averageLatency = totalLatency / static_cast<double>(latencyCount);
    latencyWindowIndex = latencyWindowIndex == WINDOW_SIZE - 1 ? 0 : latencyWindowIndex + 1;
}

// ---- Receptions ------------------------------------------------------------------------------

void NAVRILnet_socketbase_c::recordDataReceived(std::uint32_t bytes) {
    const double now = timeInSeconds();
    bytesReceived += bytes;
    if (receiveCount == 0) {
        lastReceiveTime = now;
    } else {
        lastReceiveInterval = now - lastReceiveTime;
        if (receiveCount == 1) minReceiveInterval = lastReceiveInterval;
        totalReceiveInterval += lastReceiveInterval;
        lastReceiveTime = now;
        if (lastReceiveInterval > maxReceiveInterval) maxReceiveInterval = lastReceiveInterval;
        if (minReceiveInterval > lastReceiveInterval) minReceiveInterval = lastReceiveInterval;
    }
    updateInstantReceiveBandwidth();
    updateAverageReceiveBandwidth();
}

void NAVRILnet_socketbase_c::updateInstantReceiveBandwidth() {
    updateTime = timeInSeconds();
    if (receiveCount == 0) {
        receiveStartTime = updateTime;
    } else {
        const double elapsed = updateTime - previousReceiveRateTime;
        // The unsigned difference stays right when the counter has wrapped since the last step.
        if (elapsed > 0)
            instantReceiveBandwidth = static_cast<double>(static_cast<std::uint32_t>(
                                          bytesReceived - previousBytesReceived)) /
                                      elapsed;
    }
    previousBytesReceived = bytesReceived;
    previousReceiveRateTime = updateTime;
}

void NAVRILnet_socketbase_c::updateAverageReceiveBandwidth() {
    if (receiveCount != 0) {
        updateTime = timeInSeconds();
        // No guard: a zero elapsed time gives an infinite value (not-a-number for no bytes).
        averageReceiveBandwidth =
            static_cast<double>(bytesReceived) / (updateTime - receiveStartTime);
    }
    updateReceiveWindow(instantReceiveBandwidth);
}

void NAVRILnet_socketbase_c::updateReceiveWindow(double bandwidth) {
    const double v = std::fabs(bandwidth);
    if (receiveCount != 0) {
        // The first reception enters no value, so the count before this reception already
        // equals the number of values held including this one.
        const std::int32_t n = receiveCount > static_cast<std::uint32_t>(WINDOW_SIZE)
                                   ? WINDOW_SIZE
                                   : receiveBandwidthWindowIndex + 1;
        receiveBandwidthWindow[receiveBandwidthWindowIndex] = v;
        windowStatistics(receiveBandwidthWindow, n, &receiveBandwidthWindowSum,
                         &windowMeanReceiveBandwidth, &receiveBurstiness);
    }
    receiveCount += 1;
    if (receiveCount > 1) {
        averageReceiveInterval = totalReceiveInterval / static_cast<double>(receiveCount - 1);
        receiveBandwidthWindowIndex =
            receiveBandwidthWindowIndex == WINDOW_SIZE - 1 ? 0 : receiveBandwidthWindowIndex + 1;
    } else {
        averageReceiveInterval = 0;
    }
}

// ---- Sendings --------------------------------------------------------------------------------

void NAVRILnet_socketbase_c::recordDataSent(std::uint32_t bytes) {
    bytesSent += bytes;
    updateInstantSendBandwidth();
    updateAverageSendBandwidth();
    sendCount += 1;
}

void NAVRILnet_socketbase_c::updateInstantSendBandwidth() {
    updateTime = timeInSeconds();
    if (sendCount == 0) {
        sendStartTime = updateTime;
    } else {
        const double elapsed = updateTime - previousSendRateTime;
        if (elapsed > 0)
            instantSendBandwidth =
                static_cast<double>(static_cast<std::uint32_t>(bytesSent - previousBytesSent)) /
                elapsed;
    }
    previousBytesSent = bytesSent;
    previousSendRateTime = updateTime;
}

void NAVRILnet_socketbase_c::updateAverageSendBandwidth() {
    if (sendCount != 0) {
        updateTime = timeInSeconds();
        averageSendBandwidth = static_cast<double>(bytesSent) / (updateTime - sendStartTime);
    }
}
