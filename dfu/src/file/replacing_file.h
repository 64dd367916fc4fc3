// A file that takes its name only once it is written in full.
#pragma once

#include <sys/types.h>

#include <string>

#include "system/unique_fd.h"

// The name is followed through its links to the file a plain open would
// write (a dangling link to the file it would create). The data goes to a
// file that no name reaches: an unnamed file in that file's folder
// (O_TMPFILE), or, where the file system has none, a temporary name beside
// it. commit() puts it there in one rename; a file never committed
// disappears (the temporary name is removed when the object ends) and what
// stood there stays as it was. The links stay as they are.
//
// Written directly, as they are: a device or a FIFO (one with a reader), a
// target reached through the kernel's own links (/proc/self/fd/N), and a
// regular file in a folder that takes no new file (truncated, as a plain
// open would).
//
// In a folder that other accounts may change (writable by group or others,
// or owned by an account other than this user and root) a link or file of
// another account (root aside) is neither followed nor written nor
// replaced.
class ReplacingFile {
public:
    // Opens the file for writing. Fails (valid() false, errno says why) where
    // a truncating open of the name would fail (no folder, a directory, a
    // file this process may not write, a link loop), where the folder takes
    // no new file and holds none to write, at a FIFO with no reader, and at
    // what the rule of other accounts refuses. Never blocks. unnamed false
    // takes the temporary name at once.
    explicit ReplacingFile(const std::string& path, bool unnamed = true);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // Puts the data written so far on disk; false when that fails.
    bool flush();

    // Puts the file (flushed first) in place. A file that replaces a regular
    // file keeps its permissions, and its owner and group where this process
    // may give them; a new one gets 0666 less the umask. False when any step
    // fails; the target then keeps what it held. Closes the file either way.
    bool commit();

private:
    bool open_target(const std::string& path, bool unnamed);
    bool follow_link();
    bool stage(bool unnamed);
    bool open_in_place(bool follow);
    bool open_unnamed();
    bool open_named();
    bool publish_unnamed();
    void keep_owner();
    bool target_refused() const;

    zelm::sys::UniqueFd dir_;  // the folder of the target
    zelm::sys::UniqueFd fd_;
    std::string leaf_;            // the target's name in dir_
    std::string temp_leaf_;       // the temporary name while one exists
    bool replaces_ = false;       // a regular file stands at the target
    bool direct_ = false;         // written as it is, nothing to rename
    bool in_place_file_ = false;  // a regular file written as it is
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};
