// A library of another account's for the whole-process rows: when anything
// loads it, its constructor appends a line to the file named by
// $PLANTED_MARKER.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_marker() {
    const char* marker = std::getenv("PLANTED_MARKER");
    if (marker == nullptr) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static constexpr char kLine[] = "loaded\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, kLine, sizeof kLine - 1);
    ::close(fd);
}

}  // namespace
