// The test packets through the library for an independent decoder and encoder (the Python test
// beside this file):
//
//   stamp_wire_tool write   writes 1,000 sender packets (sequence 0 to 999, T1 from the NTP
//                           clock, S on every odd one) and reflector packets of chosen fields,
//                           one line each: the kind, its fields as key=value, and its bytes;
//   stamp_wire_tool read    reads lines "sender HEX" or "reflector HEX" and prints, for each,
//                           the kind, what the reader made of it (form=...) and the fields read.
//
// Exit status 0, or 2 for a bad command line or input line.
#include "stamp/ntp_clock.h"
#include "stamp/reflector_packet.h"
#include "stamp/sender_packet.h"

#include "tests/stamp/packet_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

void printEstimate(const char* prefix, const stamp::ErrorEstimate& e) {
    std::printf(" %sS=%d %sZ=%d %sscale=%u %smultiplier=%u", prefix, e.synchronised ? 1 : 0, prefix,
                e.ptpFormat ? 1 : 0, prefix, e.scale, prefix, e.multiplier);
}

void printSender(const stamp::SenderPacket& p) {
    std::printf(" seq=%lu ts=%llu", static_cast<unsigned long>(p.sequence),
                static_cast<unsigned long long>(p.timestamp.value()));
    printEstimate("", p.errorEstimate);
    std::printf(" ssid=%u", p.ssid);
}

void printReflector(const stamp::ReflectorPacket& p) {
    std::printf(" seq=%lu ts=%llu", static_cast<unsigned long>(p.sequence),
                static_cast<unsigned long long>(p.timestamp.value()));
    printEstimate("", p.errorEstimate);
    std::printf(" ssid=%u ts_rx=%llu seq_sender=%lu ts_sender=%llu", p.ssid,
                static_cast<unsigned long long>(p.receiveTimestamp.value()),
                static_cast<unsigned long>(p.senderSequence),
                static_cast<unsigned long long>(p.senderTimestamp.value()));
    printEstimate("sender_", p.senderErrorEstimate);
    std::printf(" ttl_sender=%u", p.senderTtl);
}

void printBytes(const std::vector<std::uint8_t>& bytes) {
    std::printf(" size=%zu bytes=%s\n", bytes.size(), stampTest::hexOf(bytes).c_str());
}

int writePackets() {
    const stamp::ErrorEstimate unsynchronised = stamp::ntpClockErrorEstimate(false);
    const stamp::ErrorEstimate synchronised = stamp::ntpClockErrorEstimate(true);
    // Sizes as a sender pads them, odd ones among them.
    const std::size_t sizes[] = {44, 44, 45, 64, 1472};
    for (std::uint32_t sequence = 0; sequence < 1000; ++sequence) {
        const stamp::SenderPacket p{sequence, stamp::ntpNow(),
                                    sequence % 2 == 1 ? synchronised : unsynchronised, 0};
        std::vector<std::uint8_t> bytes(sizes[sequence % 5]);
        if (stamp::writeSenderPacket(p, bytes.data(), bytes.size()) != bytes.size()) return 1;
        std::printf("sender");
        printSender(p);
        printBytes(bytes);
    }
    // Reflector packets with every field apart from the others, T2 and T3 from the clock.
    std::uint32_t mix = 0x9E3779B9u;
    for (std::uint32_t i = 0; i < 100; ++i) {
        mix = mix * 1664525u + 1013904223u;
        const stamp::NtpTimestamp t2 = stamp::ntpNow();
        const stamp::NtpTimestamp t1 = stamp::ntpAddSeconds(t2, -0.001 * (i + 1));
        const stamp::ReflectorPacket p{
            i % 2 == 0 ? i : mix,
            stamp::ntpNow(),
            i % 3 == 0 ? synchronised : unsynchronised,
            0,
            t2,
            0xFFFFFFFFu - i,
            t1,
            {i % 2 == 1, false, static_cast<std::uint8_t>(i % 64),
             static_cast<std::uint8_t>(1 + (mix >> 24) % 255)},
            static_cast<std::uint8_t>(i * 37),
        };
        std::vector<std::uint8_t> bytes(sizes[i % 5]);
        if (stamp::writeReflectorPacket(p, bytes.data(), bytes.size()) != bytes.size()) return 1;
        std::printf("reflector");
        printReflector(p);
        printBytes(bytes);
    }
    return 0;
}

const char* formName(stamp::ReflectorForm form) {
    switch (form) {
        case stamp::ReflectorForm::stamp: return "stamp";
        case stamp::ReflectorForm::twampLight: return "twamp-light";
        case stamp::ReflectorForm::none: break;
    }
    return "none";
}

int readPackets() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::vector<std::uint8_t> bytes = space == std::string::npos
                                                    ? std::vector<std::uint8_t>{}
                                                    : stampTest::bytesOf(line.substr(space + 1));
        // A block of exactly the packet's length, as a receive would leave it.
        const std::vector<std::uint8_t> packet = stampTest::exactly(bytes, bytes.size());
        if (kind == "sender") {
            stamp::SenderPacket p{};
            if (stamp::readSenderPacket(packet.data(), packet.size(), &p)) {
                std::printf("sender form=sender");
                printSender(p);
                std::printf("\n");
            } else {
                std::printf("sender form=none\n");
            }
        } else if (kind == "reflector") {
            stamp::ReflectorPacket p{};
            const stamp::ReflectorForm form =
                stamp::readReflectorPacket(packet.data(), packet.size(), &p);
            std::printf("reflector form=%s", formName(form));
            if (form != stamp::ReflectorForm::none) printReflector(p);
            std::printf("\n");
        } else {
            std::fprintf(stderr, "stamp_wire_tool: a line of no known kind: %s\n", line.c_str());
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "write") == 0) return writePackets();
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) return readPackets();
    std::fprintf(stderr, "usage: stamp_wire_tool write|read\n");
    return 2;
}
