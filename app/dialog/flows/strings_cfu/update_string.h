// The arguments that the external string-update program gets, and when it
// runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace tarnwick {

// Whether a download that succeeds is followed by string updates in the same
// run; the run's summary then comes after them.
inline bool StringUpdatesFollow(const Settings& s) {
    return s.HasSNTool && (s.UpdateManufacturer || s.UpdateSerialnumber);
}

// Whether the result files wait for the end of a command-line job whose
// download string updates follow: the job then writes its one verdict after
// the last update, and a job killed before that leaves none. The download,
// its checks and the updates write none of their own.
inline bool VerdictAtJobEnd(const Settings& s) {
    return s.Has(option::CommandLineMode) && StringUpdatesFollow(s);
}

// The answer file that the program writes in the Workspace.
inline constexpr char kStringAnswerFileName[] = "SNUpdate_Result.txt";

// The arguments as one text are at most this many characters.
inline constexpr size_t kStringUpdateArgumentChars = 100;

// "-s -snaddr <type>", followed by "-sn <kept>" when the string is reworked;
// each word is one element, the kept string one element whatever it holds.
// The kept string is cut (at a character boundary) so that the text of all
// arguments joined by blanks stays within kStringUpdateArgumentChars.
std::vector<std::string> StringUpdateArguments(uint8_t type, bool rework, std::string_view kept);

// The result of an update whose program answered `word`, the first word of
// its answer file: DFU_ERR_USB (the string was not written) when there is
// no word, when the word begins with "FAIL" or "ERR", or when it is "NG",
// alone or followed by punctuation ("NG:", "ng?"); any case. 0 for every
// other word.
int32_t StringUpdateVerdict(std::string_view word);

}  // namespace tarnwick
