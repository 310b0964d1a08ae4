// One row per datagram, streamed to a file as each datagram's outcome is known:
// "sequence,send_time_s,rtt_ms" with the send time in seconds and the round trip in milliseconds
// to the clock's resolution (a microsecond: six and three decimals), or "lost" or "wrong"; a form
// with figures of its own (STAMP's) adds its columns after these.
#pragma once

#include <cstdint>
#include <cstdio>

class CsvWriter {
public:
    // Writes to file (owned by the caller, open for writing); the header row goes first, with
    // extraColumns (comma-separated names) after the three when given.
    explicit CsvWriter(std::FILE* file, const char* extraColumns = nullptr);

    // sendTime in seconds from the start of the run; extra, the values of the extra columns
    // (comma-separated), is given exactly when the header has them.
    void answered(std::uint64_t sequence, double sendTime, double roundTripMs,
                  const char* extra = nullptr);
    void lost(std::uint64_t sequence, double sendTime, const char* extra = nullptr);
    void wrong(std::uint64_t sequence, double sendTime, const char* extra = nullptr);

    // False once a write has failed.
    bool good() const { return ok; }

private:
    void row(std::uint64_t sequence, double sendTime, const char* last, const char* extra);

    std::FILE* out;
    bool ok = true;
};
