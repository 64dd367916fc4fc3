// A file that takes its name only once it is written in full.
#pragma once

#include <sys/types.h>

#include <string>

#include "system/unique_fd.h"

// The data goes to a file that the name does not reach: an unnamed file in
// the target's folder (O_TMPFILE), or, where the file system has none, a
// temporary name beside the target. commit() puts it under the name in one
// rename, replacing what stood there; a file never committed disappears
// (the temporary name is removed when the object ends) and what stood at
// the name stays as it was. A link at the name is replaced, never written
// through. A device or FIFO at the name is written directly.
class ReplacingFile {
public:
    // Opens the file for writing. Fails (valid() false, errno says why) when
    // the folder cannot take a file, or when the name holds a directory or a
    // regular file that this process may not write (as a truncating open of
    // the name would have failed). unnamed false takes the temporary name
    // at once.
    explicit ReplacingFile(const std::string& path, bool unnamed = true);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // Puts the data written so far on disk; false when that fails.
    bool flush();

    // Puts the file (flushed first) under the name. The file keeps the
    // permissions of a regular file it replaces; a new one gets 0666 less
    // the umask. False when any step fails; the name then keeps what it
    // held. Closes the file either way.
    bool commit();

private:
    bool open_unnamed();
    bool open_named();
    bool publish_unnamed();

    zelm::sys::UniqueFd dir_;
    zelm::sys::UniqueFd fd_;
    std::string leaf_;
    std::string temp_leaf_;  // the temporary name while one exists
    bool keep_mode_ = false;
    bool direct_ = false;  // a device or FIFO at the name, written as it is
    mode_t mode_ = 0;
};
