/*
 * Finds the socket of this process that umockdev has just accepted for one open of a device node,
 * then tells whether its peer has closed. take_client_socket scans /proc/self/fd for sockets bound
 * to the listening path that are not themselves listening. It remembers each inode it has returned
 * in a process-wide set guarded by a mutex, so repeated calls hand out each connection once.
 * peer_closed checks the descriptor still refers to that inode and polls without waiting for
 * hang-up.
 */
#include "sim/client_socket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace sim {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Only a whole, non-negative decimal name is accepted, so entries such as "." and ".." are
// skipped.
std::optional<int> fd_number(const char* name) {
    int fd = -1;
    const char* end = name + std::strlen(name);
    auto [p, ec] = std::from_chars(name, end, fd);
    if (ec != std::errc() || p != end || fd < 0) return std::nullopt;
    return fd;
}

// An address length not past sun_path means an unnamed socket. strnlen keeps the comparison within
// the returned length when the path is not NUL-terminated.
bool has_local_path(int fd, const std::string& path) {
    sockaddr_un a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sun_family != AF_UNIX) return false;
    if (len <= offsetof(sockaddr_un, sun_path)) return false;
    const size_t n = strnlen(a.sun_path, len - offsetof(sockaddr_un, sun_path));
    return std::string(a.sun_path, n) == path;
}

// A failing query counts as listening, so such a socket is never taken.
bool is_listening(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) != 0 || on != 0;
}

}  // namespace

std::optional<ClientSocket> take_client_socket(const std::string& listen_path) {
    // Sockets taken before, also by clients of an earlier device at the same
    // node, which may still be open.
    static std::mutex mu;
    static std::set<ino_t> known;
    std::lock_guard<std::mutex> lock(mu);
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir) return std::nullopt;
    std::optional<ClientSocket> found;
    while (const dirent* e = readdir(dir.get())) {
        const auto fd = fd_number(e->d_name);
        // The directory's own descriptor is open during the scan and is skipped.
        if (!fd || *fd == dirfd(dir.get())) continue;
        struct stat st {};
        if (fstat(*fd, &st) != 0 || !S_ISSOCK(st.st_mode) || known.count(st.st_ino)) continue;
        // The accepted end carries the listening socket's path; the peer's
        // end (when it is this process) has none.
        if (!has_local_path(*fd, listen_path) || is_listening(*fd)) continue;
        // A second candidate makes the result ambiguous; nothing is returned and no inode is
        // recorded.
        if (found) return std::nullopt;
        found = ClientSocket{*fd, st.st_ino};
    }
    if (found) known.insert(found->inode);
    return found;
}

// A different inode or a descriptor that is no longer a socket means the number was closed or
// reused, which counts as closed.
bool peer_closed(const ClientSocket& socket) {
    struct stat st {};
    if (fstat(socket.fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_ino != socket.inode) return true;
    // A zero timeout makes this a non-blocking check: no ready event answers false.
    pollfd p{socket.fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) != 1) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace sim
