// The metrics file: replaced whole by each write, never seen half-written by a reader, and left
// as it was when a write fails.
#include "metrics/metrics_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// The file's whole content, or false when it cannot be opened.
bool readWhole(const std::string& path, std::string* content) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    content->clear();
    char buffer[16384];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
    std::fclose(f);
    return true;
}

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

// A file of the test's own in the working directory, removed before and after.
class MetricsFileTest : public testing::Test {
protected:
    void SetUp() override {
        path = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".prom";
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(path + ".tmp");
    }
    void TearDown() override {
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(path + ".tmp");
    }

    std::string path;
};

TEST_F(MetricsFileTest, EachWriteReplacesTheWholeFile) {
    std::string error;
    ASSERT_TRUE(writeMetricsFile(path, "# TYPE a gauge\na 1000000\n# TYPE b gauge\nb 2\n", &error))
        << error;
    ASSERT_TRUE(writeMetricsFile(path, "# TYPE a gauge\na 1\n", &error)) << error;
    std::string content;
    ASSERT_TRUE(readWhole(path, &content));
    EXPECT_EQ(content, "# TYPE a gauge\na 1\n");  // nothing of the longer text before
    EXPECT_FALSE(exists(path + ".tmp"));
    ASSERT_TRUE(writeMetricsFile(path, "", &error)) << error;
    ASSERT_TRUE(readWhole(path, &content));
    EXPECT_EQ(content, "");
}

// Two texts of many kilobytes written in turn while a reader reads the file as fast as it can:
// every read finds one of them whole. On Windows a write fails while the reader holds the file
// open, and the file then keeps its previous text, which the reader checks as well; and an open
// that meets the replacement itself is refused for sharing (EACCES), to be tried again. Natively
// neither happens. A name that leads to no file, or a file that is neither text, is a fault in
// both.
TEST_F(MetricsFileTest, AReaderFindsOneWholeTextAndNeverAPartOfOne) {
    std::string first, second;
    for (int i = 0; i < 4000; ++i) first += "first_metric{n=\"" + std::to_string(i) + "\"} 1\n";
    for (int i = 0; i < 6000; ++i) second += "second_metric " + std::to_string(i) + "\n";
    std::string error;
    ASSERT_TRUE(writeMetricsFile(path, first, &error)) << error;

    std::atomic<bool> stop{false};
    int reads = 0, sawFirst = 0, sawSecond = 0, missing = 0, mixed = 0, refused = 0;
    std::thread reader([&] {
        std::string content;
        while (!stop) {
            ++reads;
            if (!readWhole(path, &content)) {
                if (errno == EACCES) {
                    ++refused;
                } else {
                    ++missing;
                }
            } else if (content == first) {
                ++sawFirst;
            } else if (content == second) {
                ++sawSecond;
            } else {
                ++mixed;
            }
        }
    });
    int written = 0;
    for (int i = 0; i < 400 || (written < 20 && i < 4000); ++i) {
        if (writeMetricsFile(path, i % 2 ? first : second, &error)) ++written;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(missing, 0) << "of " << reads << " reads, the file was missing";
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads, the file was neither text";
    EXPECT_GE(written, 20);
    EXPECT_GT(sawFirst, 0);
    EXPECT_GT(sawSecond, 0);
    EXPECT_FALSE(exists(path + ".tmp"));
    std::printf("%d reads: %d of the first text, %d of the second, %d refused; %d writes\n", reads,
                sawFirst, sawSecond, refused, written);
}

TEST_F(MetricsFileTest, AFailedWriteLeavesTheFileAsItWas) {
    std::string error;
    EXPECT_FALSE(writeMetricsFile("no-such-folder/x.prom", "a 1\n", &error));
    EXPECT_EQ(error.rfind("cannot create no-such-folder/x.prom.tmp: ", 0), 0u) << error;

    // A folder where the file should be: the new file is written, cannot replace it, and goes.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(writeMetricsFile(path, "a 1\n", &error));
    EXPECT_EQ(error, "cannot rename " + path + ".tmp over " + path);
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
