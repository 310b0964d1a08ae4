// One row per datagram, streamed to a file as each datagram's outcome is known:
// "sequence,send_time_s,rtt_ms" with the send time in seconds and the round trip in milliseconds
// to the clock's resolution (a microsecond: six and three decimals), or "lost" or "wrong".
#pragma once

#include <cstdint>
#include <cstdio>

class CsvWriter {
public:
    // Writes to file (owned by the caller, open for writing); the header row goes first.
    explicit CsvWriter(std::FILE* file);

    // sendTime in seconds from the start of the run.
    void answered(std::uint64_t sequence, double sendTime, double roundTripMs);
    void lost(std::uint64_t sequence, double sendTime);
    void wrong(std::uint64_t sequence, double sendTime);

    // False once a write has failed.
    bool good() const { return ok; }

private:
    void row(std::uint64_t sequence, double sendTime, const char* last);

    std::FILE* out;
    bool ok = true;
};
