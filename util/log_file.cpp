#include "util/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether the path names a file that exists and can be read, asked of the file system
// without reading from it. A folder is no file. A regular file is opened and closed
// again; a FIFO or a device is only looked up, since opening a FIFO waits for a writer
// (or releases one that waits for a reader) and opening a device can act on it.
bool isReadableFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
    }
    if (!S_ISREG(st.st_mode)) return false;
    // O_NONBLOCK: should the path have become a FIFO since, the open does not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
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
    if (!isReadableFile(newPath)) {
        enabled = false;
        path.clear();
        return false;
    }
    enabled = true;
    path = newPath;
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
