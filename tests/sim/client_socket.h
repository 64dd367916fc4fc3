// The simulator's end of the socket through which umockdev serves one open
// file of a device node, to learn at once when the file has closed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace sim {

struct ClientSocket {
    int fd = -1;
    ino_t inode = 0;
};

// The connected socket of this process whose local address is
// `listen_path` and that no earlier call returned (the one umockdev has just
// accepted); nothing if there is not exactly one such socket.
std::optional<ClientSocket> take_client_socket(const std::string& listen_path);

// Whether the other end has closed (also by the end of its process), or the
// descriptor no longer is this socket.
bool peer_closed(const ClientSocket& socket);

}  // namespace sim
