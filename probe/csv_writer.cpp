// One row per datagram, streamed to a file.
#include "probe/csv_writer.h"

#include <cinttypes>

namespace {

// The extra columns' comma is written only when there are extra columns, so that a row without
// them ends at its third figure, with no empty field after it.
const char* separator(const char* extra) { return extra ? "," : ""; }
const char* text(const char* extra) { return extra ? extra : ""; }

}  // namespace

CsvWriter::CsvWriter(std::FILE* file, const char* extraColumns, bool targetColumn)
    : out(file), withTarget(targetColumn) {
    // A failed write sets ok to false, and nothing sets it back, so a caller may write many rows
    // and ask good() afterwards.
    if (std::fprintf(out, "%ssequence,send_time_s,rtt_ms%s%s\n", withTarget ? "target," : "",
                     separator(extraColumns), text(extraColumns)) < 0)
        ok = false;
}

void CsvWriter::targetField(const char* target) {
    // The column is decided by withTarget alone: a null target still writes its comma, which keeps
    // the later fields under their headings.
    if (withTarget && std::fprintf(out, "%s,", text(target)) < 0) ok = false;
}

void CsvWriter::row(std::uint64_t sequence, double sendTime, const char* last, const char* extra,
                    const char* target) {
    targetField(target);
    if (std::fprintf(out, "%" PRIu64 ",%.6f,%s%s%s\n", sequence, sendTime, last, separator(extra),
                     text(extra)) < 0)
        ok = false;
}

void CsvWriter::answered(std::uint64_t sequence, double sendTime, double roundTripMs,
                         const char* extra, const char* target) {
    // The target goes out first, in a write of its own, and the rest of the row follows it.
    // Sequence 7 sent at 1.5 with a round trip of 12.3456 gives "7,1.500000,12.346".
    targetField(target);
    if (std::fprintf(out, "%" PRIu64 ",%.6f,%.3f%s%s\n", sequence, sendTime, roundTripMs,
                     separator(extra), text(extra)) < 0)
        ok = false;
}

void CsvWriter::lost(std::uint64_t sequence, double sendTime, const char* extra,
                     const char* target) {
    row(sequence, sendTime, "lost", extra, target);
}

void CsvWriter::wrong(std::uint64_t sequence, double sendTime, const char* extra,
                      const char* target) {
    row(sequence, sendTime, "wrong", extra, target);
}
