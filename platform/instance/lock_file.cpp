// The single-instance lock: flock on a file in the private folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "folder_internal.h"
#include "instance.h"

namespace zelm::instance {

// Moving hands over the descriptor; destroying a holding object closes it, which drops the flock.
InstanceLock::~InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept = default;

InstanceLock InstanceLock::acquire(std::string_view name, LockState& state, std::string* reason) {
    // Preset so that every early return through fail reports Failed.
    state = LockState::Failed;
    auto fail = [&](std::string why) {
        if (reason) *reason = std::move(why);
        return InstanceLock();
    };
    if (!detail::valid_file_part(name)) return fail("lock name is not a file name: " + std::string(name));
    std::string why;
    const auto folder = detail::open_private_folder(&why);
    if (!folder) return fail(why);  // open_private_folder has said why
    const std::string file_name = std::string(name) + ".lock";
    const auto file = folder->path / file_name;
    // Whatever stands at the lock file's place and is no lock file of ours
    // is never taken for the lock.
    auto refuse = [&](std::string what) {
        detail::log_refusal("single-instance lock refused: " + what);
        return fail(std::move(what));
    };
    // Opened through the checked folder's descriptor. O_NOFOLLOW refuses a link at the name,
    // O_NONBLOCK keeps a FIFO from blocking the open, and 0600 applies only when the file is
    // created.
    zelm::sys::UniqueFd fd(::openat(folder->fd.get(), file_name.c_str(),
                                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) return refuse(file.string() + ": cannot open the lock file: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(file.string() + " is not a regular file");
    // LOCK_NB makes flock return at once. EINTR retries, and EWOULDBLOCK means another open lock
    // holds it; that case returns an empty object with the reason cleared and nothing logged.
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            state = LockState::HeldElsewhere;
            if (reason) reason->clear();
            return {};
        }
        return refuse(file.string() + ": cannot lock: " + std::strerror(errno));
    }
    state = LockState::Acquired;
    if (reason) reason->clear();
    InstanceLock lock;
    lock.fd_ = std::move(fd);
    return lock;
}

}  // namespace zelm::instance
