// Captures what the process writes to standard output, at the descriptor level, so that a test
// sees the bytes that reached the stream's file, and whether they reached it yet (a flush).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

class StdoutCapture {
public:
    StdoutCapture() {
        // Test programs run side by side: a random part keeps their files apart.
        static const unsigned processPart = std::random_device{}();
        static std::atomic<int> serial{0};
        path_ = testing::TempDir() + "navril_stdout_" + std::to_string(processPart) + "_" +
                std::to_string(serial++) + ".txt";
        file_ = std::fopen(path_.c_str(), "w+b");
        std::fflush(stdout);
        saved_ = dup(fileno(stdout));
        if (file_ != nullptr) dup2(fileno(file_), fileno(stdout));
    }

    ~StdoutCapture() { finish(); }

    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What has reached the file so far, without flushing standard output.
    std::string written() const {
        std::string bytes;
        if (file_ == nullptr) return bytes;
        std::fflush(file_);
        std::fseek(file_, 0, SEEK_SET);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) bytes.append(chunk, n);
        // Windows' text-mode standard output writes each line feed as CR LF; give back the
        // text that was printed.
        std::string text;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
                text += bytes[i];
        return text;
    }

    // Flushes standard output, restores it and returns everything that was printed.
    std::string finish() {
        if (saved_ < 0) return text_;
        std::fflush(stdout);
        text_ = written();
        dup2(saved_, fileno(stdout));
        close(saved_);
        saved_ = -1;
        if (file_ != nullptr) {
            std::fclose(file_);
            std::remove(path_.c_str());
            file_ = nullptr;
        }
        return text_;
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};
