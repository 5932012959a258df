#pragma once
// Files the program opens for itself are opened close-on-exec, so that no
// program it starts (the file opener, tar, a browser, a restarted copy of
// itself) inherits them. std::ifstream and std::ofstream cannot ask for that;
// these streams can, and behave like them otherwise.
//
//   InFile in(path);                 // like std::ifstream(path, binary)
//   if (!in) ...;                    // could not be opened (errno says why)
//   OutFile out(path);               // like std::ofstream(path, binary | trunc)
//   out << text; out.close(); if (!out) ...;

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>

#include <ext/stdio_filebuf.h>

namespace brevane_lib::support::process {

// open(2) with O_CLOEXEC added to `flags`; -1 with errno on failure.
int open_own(const std::filesystem::path& path, int flags, mode_t mode = 0666);
// fopen(3) with close-on-exec ("r", "wb", "ab", ...); null with errno on failure.
std::FILE* fopen_own(const std::filesystem::path& path, const char* mode);

class InFile : public std::istream {
  public:
    explicit InFile(const std::filesystem::path& path);

  private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
};

class OutFile : public std::ostream {
  public:
    // Created (mode 0666 less the umask) or truncated; `append` writes at the end instead.
    explicit OutFile(const std::filesystem::path& path, bool append = false);
    // Flushes and closes; a failure sets failbit.
    void close();

  private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
};

}  // namespace brevane_lib::support::process
