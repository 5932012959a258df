#include "support/process/own_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace brevane_lib::support::process {

int open_own(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::FILE* fopen_own(const std::filesystem::path& path, const char* mode) {
    // glibc's "e" flag opens the descriptor with O_CLOEXEC.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

InFile::InFile(const std::filesystem::path& path) : std::istream(nullptr) {
    int fd = open_own(path, O_RDONLY);
    if (fd < 0) {
        setstate(std::ios::badbit);
        return;
    }
    buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
    rdbuf(buf_.get());
}

OutFile::OutFile(const std::filesystem::path& path, bool append) : std::ostream(nullptr) {
    int fd = open_own(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
    if (fd < 0) {
        setstate(std::ios::badbit);
        return;
    }
    auto mode = std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc);
    buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, mode);
    rdbuf(buf_.get());
}

void OutFile::close() {
    if (!buf_ || !buf_->close()) setstate(std::ios::failbit);
}

}  // namespace brevane_lib::support::process
