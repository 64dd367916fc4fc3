// Dropping the result files of an earlier run before a job starts, so that
// a run that never ends leaves no verdict.
#pragma once

#include <filesystem>

#include "results/result_file.h"
#include "results/write_result.h"

namespace tarnwick {

enum class Dropped {
    kGone,     // removed, or there was none
    kEmptied,  // could not be removed; a plain file, now empty
    kStands,   // neither: what was there stays
};

// Removes the file at `path`; one that cannot be removed is emptied when it
// is a plain file. Never follows a link, never blocks (a FIFO is not
// opened for good).
Dropped DropResultFile(const std::filesystem::path& path);

// Does nothing unless output_result. Drops result.txt of the Workspace.
// When WriteResult could not write that one (it stands, or it is gone and
// the Workspace takes no new file), the copy that find_file points at, which
// WriteResult writes then, is dropped too. Then drops the templated file
// (CResultFile::Drop).
void DropResult(bool output_result, const std::filesystem::path& workspace, const FileFinder& find_file,
                CResultFile& result_file);

}  // namespace tarnwick
