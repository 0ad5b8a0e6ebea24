#include "util/log_file.h"

#include <cstring>

namespace quorv {

namespace {

// Writes the text with every LF stored as CR LF, as a text-mode stream would.
void writeTranslated(std::FILE* file, const std::string& text) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at != end) {
        const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        const char* stop = lf ? static_cast<const char*>(lf) : end;
        std::fwrite(at, 1, static_cast<std::size_t>(stop - at), file);
        if (!lf) break;
        std::fwrite("\r\n", 1, 2, file);
        at = stop + 1;
    }
}

}  // namespace

bool LogFile::create(const std::string& newPath) {
    file = std::fopen(newPath.c_str(), "wb");
    if (!file) return false;
    std::fclose(file);
    file = nullptr;
    enabled = true;
    path = newPath;
    return true;
}

bool LogFile::open(const std::string& newPath) {
    std::FILE* probe = std::fopen(newPath.c_str(), "rb");
    // POSIX lets a directory be opened for reading; only the first read fails.
    // Reading one byte tells a readable file (an empty one too) from that.
    if (probe && std::fgetc(probe) == EOF && std::ferror(probe)) {
        std::fclose(probe);
        probe = nullptr;
    }
    if (!probe) {
        enabled = false;
        path.clear();
        return false;
    }
    enabled = true;
    path = newPath;
    std::fclose(probe);
    return true;
}

void LogFile::write(const std::string& text) {
    if (!enabled) return;
    file = std::fopen(path.c_str(), "ab");
    if (!file) return;
    writeTranslated(file, text);
    std::fclose(file);
    file = nullptr;
}

void LogFile::newLine() {
    if (!enabled) return;
    file = std::fopen(path.c_str(), "ab");
    if (!file) return;
    // A LF then a CR through a text-mode stream: CR LF CR.
    std::fwrite("\r\n\r", 1, 3, file);
    std::fclose(file);
    file = nullptr;
}

void LogFile::disable() {
    enabled = false;
}

}  // namespace quorv
