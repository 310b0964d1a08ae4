// A temporary file for the tests of the probe's outputs, and what has been written to it.
#pragma once

#include <cstdio>
#include <string>

class Written {
public:
    Written() : file(std::tmpfile()) {}
    ~Written() {
        if (file) std::fclose(file);
    }
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) s.append(chunk, n);
        return s;
    }
    std::FILE* file;
};
