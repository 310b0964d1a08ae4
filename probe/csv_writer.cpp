// One row per datagram, streamed to a file.
#include "probe/csv_writer.h"

#include <cinttypes>

CsvWriter::CsvWriter(std::FILE* file) : out(file) {
    if (std::fputs("sequence,send_time_s,rtt_ms\n", out) < 0) ok = false;
}

void CsvWriter::row(std::uint64_t sequence, double sendTime, const char* last) {
    if (std::fprintf(out, "%" PRIu64 ",%.6f,%s\n", sequence, sendTime, last) < 0) ok = false;
}

void CsvWriter::answered(std::uint64_t sequence, double sendTime, double roundTripMs) {
    if (std::fprintf(out, "%" PRIu64 ",%.6f,%.3f\n", sequence, sendTime, roundTripMs) < 0)
        ok = false;
}

void CsvWriter::lost(std::uint64_t sequence, double sendTime) { row(sequence, sendTime, "lost"); }

void CsvWriter::wrong(std::uint64_t sequence, double sendTime) { row(sequence, sendTime, "wrong"); }
