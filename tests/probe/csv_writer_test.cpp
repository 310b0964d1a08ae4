// The CSV rows of a run, written into a temporary file and read back.
#include "probe/csv_writer.h"

#include "tests/probe/written_file.h"

#include <gtest/gtest.h>

namespace {

// Round trips to the clock's microsecond: three decimals of a millisecond.
TEST(CsvWriterTest, HeaderThenOneRowPerDatagram) {
    Written w;
    CsvWriter csv(w.file);
    csv.answered(0, 0.0, 0.0834);
    csv.lost(1, 0.2);
    csv.wrong(2, 0.4);
    EXPECT_TRUE(csv.good());
    EXPECT_EQ(w.text(),
              "sequence,send_time_s,rtt_ms\n"
              "0,0.000000,0.083\n"
              "1,0.200000,lost\n"
              "2,0.400000,wrong\n");
}

// A form's own columns follow the three, in the header and in every row.
TEST(CsvWriterTest, ExtraColumnsAfterTheThree) {
    Written w;
    CsvWriter csv(w.file, "a,b");
    csv.answered(0, 0.0, 0.0834, "1,2");
    csv.lost(1, 0.2, ",");
    csv.wrong(2, 0.4, "x,");
    EXPECT_EQ(w.text(),
              "sequence,send_time_s,rtt_ms,a,b\n"
              "0,0.000000,0.083,1,2\n"
              "1,0.200000,lost,,\n"
              "2,0.400000,wrong,x,\n");
}

// A run of several targets: the target first, in the header and in every row.
TEST(CsvWriterTest, TargetColumnFirstWithSeveralTargets) {
    Written w;
    CsvWriter csv(w.file, "a", true);
    csv.answered(0, 0.0, 0.0834, "1", "localhost:8001");
    csv.lost(1, 0.2, "2", "[::1]:8001");
    csv.wrong(2, 0.4, "3", "h");
    EXPECT_EQ(w.text(),
              "target,sequence,send_time_s,rtt_ms,a\n"
              "localhost:8001,0,0.000000,0.083,1\n"
              "[::1]:8001,1,0.200000,lost,2\n"
              "h,2,0.400000,wrong,3\n");
}

}  // namespace
