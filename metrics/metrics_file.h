// Writes an exposition to a file that other programs read (a collector of text files), for hosts
// where no port may be opened.
#pragma once

#include <string>
#include <string_view>

// Writes text to path as a whole: first into a new file beside it (path with ".tmp" appended),
// then renamed over path in one step, so that a reader of path finds the previous text or this
// one, complete, and never a file being written. (On Windows an open that meets the rename is
// refused for sharing, and a reader tries again; a reader that holds path open makes the write
// fail.) One writer per path at a time.
// True on success. False when the new file cannot be written or renamed, with *error saying why
// in one phrase; then path is left as it was and the new file is removed.
bool writeMetricsFile(const std::string& path, std::string_view text, std::string* error);
