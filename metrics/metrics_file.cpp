// Writing a metrics file beside its old one and renaming it over.
#include "metrics/metrics_file.h"

#include "toolkit/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string systemReason() { return std::strerror(errno); }

}  // namespace

bool writeMetricsFile(const std::string& path, std::string_view text, std::string* error) {
    const std::string fresh = path + ".tmp";
    // Binary: the exposition's line ends are line feeds on Windows too.
    std::FILE* file = std::fopen(fresh.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + fresh + ": " + systemReason();
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const std::string writeReason = written ? std::string() : systemReason();
    // fclose flushes; a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "cannot write " + fresh + ": " + (written ? systemReason() : writeReason);
        std::remove(fresh.c_str());
        return false;
    }
    if (!platform::replaceFile(fresh.c_str(), path.c_str())) {
        *error = "cannot rename " + fresh + " over " + path;
        std::remove(fresh.c_str());
        return false;
    }
    return true;
}
