// The echo service's counters as one record, and the exchange through which the service thread
// publishes it to the threads that show it (the window, the statistics line, the metrics).
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// What the service has done so far. Counts since the start of the service.
struct ServiceSnapshot {
    std::uint64_t datagramsReceived;  // datagrams of one byte or more
    std::uint64_t repliesSent;        // replies that went out whole (512 bytes)
    std::uint64_t repliesDropped;     // datagrams left unanswered by the reply limit
    std::uint64_t bytesReceived;
    std::uint64_t bytesSent;
    double lastSenderTime;  // time of day of the last datagram, seconds since 1970 UTC
    // The socket base's receive figures (bytes per second); zero unless the service feeds its
    // statistics record (the responsive window).
    double instantReceiveBandwidth;
    double averageReceiveBandwidth;
    double windowMeanReceiveBandwidth;
    double receiveBurstiness;
    // The Session-Reflector's counts (morvane --stamp); zero without it.
    std::uint64_t stampReceived;  // packets of any size on the reflector's port
    std::uint64_t stampAnswered;  // replies that went out whole
    std::uint64_t stampShort;     // packets shorter than 44 octets: dropped, never answered
    std::uint64_t stampDropped;   // packets left unanswered by the reply limit
    std::uint64_t stampBytesReceived;
    std::uint64_t stampBytesSent;
    std::uint32_t lastSenderIPNumber;  // network byte order; 0 before the first datagram
    std::uint16_t lastSenderPort;      // host byte order
    std::uint16_t statisticsFed;       // 1 when the four receive figures are kept
    std::uint32_t stampServed;         // 1 when the reflector runs beside the echo service
    // What else the loop meets, for the metrics endpoint.
    std::uint64_t emptyDatagrams;  // datagrams of no bytes, which get no reply
    std::uint64_t sendFailures;    // datagrams whose reply did not go out whole
    std::uint64_t receiveErrors;   // receives that took no datagram: refused, or the wait failed
    // The last sender when it came over IPv6 (lastSenderIPNumber then 0): its address in network
    // order and its scope.
    std::uint8_t lastSenderIPv6[16];
    std::uint32_t lastSenderScope;
    std::uint32_t lastSenderIsIPv6;  // 1 when the last datagram came over IPv6
};
static_assert(std::is_trivially_copyable<ServiceSnapshot>::value, "copied as words");

// One writer thread publishes, any number of threads read. A reader always gets a record as one
// publish wrote it, never a mix of two: publish marks the record as being written (an odd
// sequence number) before it changes a word and as complete (even) after, and a reader that saw
// the number change while it copied copies again. No lock, no allocation; a publish costs one
// store per word, so the service can publish after every datagram.
class ServiceSnapshotExchange {
public:
    ServiceSnapshotExchange();

    // Only ever from one thread at a time (the service's).
    void publish(const ServiceSnapshot& snapshot);
    // The latest record published; all zero before the first publish. Any thread.
    ServiceSnapshot read() const;

private:
    static constexpr unsigned kWords = (sizeof(ServiceSnapshot) + 3) / 4;

    std::atomic<std::uint32_t> sequence;
    // Each word is an atomic of its own, so that a reader copying while the writer writes is a
    // race that the sequence number settles, not undefined behaviour.
    std::atomic<std::uint32_t> words[kWords];
};
