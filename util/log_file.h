#pragma once

#include <cstdio>
#include <string>

namespace quorv {

// A plain-text log that opens, appends to and closes its file for every
// operation, so whatever was written survives a crash and other programs can
// read the file while the log is in use.
//
// The bytes on disk are the same on every platform: a line break is stored as
// CR LF CR, a line feed inside a text as CR LF, and every other byte unchanged.
// Files are opened in binary mode and the log writes those bytes itself.
struct LogFile {
    std::FILE* file = nullptr;  // only meaningful while an operation runs
    std::string path;
    bool enabled = false;

    // Creates the file or empties it, then logs to it. A failure changes nothing.
    bool create(const std::string& path);

    // Logs to an existing, readable file, after its contents. A FIFO or a device
    // counts as such a file, and is neither opened nor read here; a folder does not.
    // A failure disables the log and forgets the path.
    bool open(const std::string& path);

    // Appends the text. A file that cannot be opened loses the text silently.
    void write(const std::string& text);

    void newLine();

    // Stops all writing until the next successful create or open.
    void disable();
};

}  // namespace quorv
