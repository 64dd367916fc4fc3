// Dropping the result files of an earlier run before a job starts, so that
// a run that never ends leaves no verdict.
#pragma once

#include <filesystem>

#include "results/result_file.h"
#include "results/write_result.h"
#include "system/unique_fd.h"

namespace tarnwick {

enum class Dropped {
    kGone,     // removed, or there was none
    kEmptied,  // could not be removed; a plain file (or the regular file
               // a link there leads to), now empty
    kStands,   // neither: what was there stays
};

// Opens for writing, never blocking, the regular file that the link at
// `link` leads to, following it as a plain open does (nothing is created).
// In a folder that other accounts may change (writable by its group or
// others, or owned by another account), a link or file of another account
// (root aside) is not followed. None, with the reason logged, when it leads
// to no regular file or is refused.
zelm::sys::UniqueFd OpenThroughLink(const std::filesystem::path& link);

// Removes the file at `path`; one that cannot be removed is emptied when it
// is a plain file, or a link to a regular file that OpenThroughLink opens.
// Never blocks (a FIFO is not opened for good).
Dropped DropResultFile(const std::filesystem::path& path);

// Does nothing unless output_result. Drops result.txt of the Workspace.
// When WriteResult could not write that one (it stands, or it is gone and
// the Workspace takes no new file), the copy that find_file points at, which
// WriteResult writes then, is dropped too. Then drops the templated file
// (CResultFile::Drop).
void DropResult(bool output_result, const std::filesystem::path& workspace, const FileFinder& find_file,
                CResultFile& result_file);

}  // namespace tarnwick
