// One row per datagram, streamed to a file as each datagram's outcome is known:
// "sequence,send_time_s,rtt_ms" with the send time in seconds and the round trip in milliseconds
// to the clock's resolution (a microsecond: six and three decimals), or "lost" or "wrong"; a form
// with figures of its own (STAMP's) adds its columns after these. A run of several targets puts a
// "target" column first: the target as the user wrote it.
#pragma once

#include <cstdint>
#include <cstdio>

class CsvWriter {
public:
    // Writes to file (owned by the caller, open for writing); the header row goes first, with
    // extraColumns (comma-separated names) after the three when given.
    // With targetColumn the rows begin with their target.
    explicit CsvWriter(std::FILE* file, const char* extraColumns = nullptr,
                       bool targetColumn = false);

    // sendTime in seconds from the start of the run; extra, the values of the extra columns
    // (comma-separated), is given exactly when the header has them; target exactly when the
    // header has its column.
    void answered(std::uint64_t sequence, double sendTime, double roundTripMs,
                  const char* extra = nullptr, const char* target = nullptr);
    void lost(std::uint64_t sequence, double sendTime, const char* extra = nullptr,
              const char* target = nullptr);
    void wrong(std::uint64_t sequence, double sendTime, const char* extra = nullptr,
               const char* target = nullptr);

    // False once a write has failed.
    bool good() const { return ok; }

private:
    void row(std::uint64_t sequence, double sendTime, const char* last, const char* extra,
             const char* target);
    // Writes the target's field and its comma, when the rows have the column.
    void targetField(const char* target);

    std::FILE* out;
    bool withTarget;
    bool ok = true;
};
