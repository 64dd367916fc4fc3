// The string-update program's answer read as its byte-order mark (or its
// zero bytes) says, and its first word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flows/strings_cfu/answer_text.h"

using namespace tarnwick;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(AnswerText, TheMarkSaysHowTheAnswerIsReadAndItsFirstWordIsUtf8) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::string word;
    };
    const Row rows[] = {
        {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 'F', 'A', 'I', 'L', '\r', '\n'}, "FAIL"},
        {"UTF-16LE mark", {0xFF, 0xFE, ' ', 0, 'F', 0, 'A', 0, 'I', 0, 'L', 0, '\r', 0, '\n', 0}, "FAIL"},
        {"UTF-16BE mark", {0xFE, 0xFF, 0, 'F', 0, 'A', 0, 'I', 0, 'L', 0, ' ', 0, 'x'}, "FAIL"},
        {"UTF-16LE beyond ASCII", {0xFF, 0xFE, 'P', 0, 0xE9, 0}, "P\xC3\xA9"},
        {"no mark", {'\t', 'P', 'A', 'S', 'S', ' ', 'n', 'o', 'w'}, "PASS"},
        {"no mark, 8-bit text kept", {'P', 0xE9, '\n'}, "P\xE9"},
        {"UTF-16LE odd length", {0xFF, 0xFE, 'O', 0, 'K', 0, 'X'}, "OK"},
        {"UTF-16BE odd length", {0xFE, 0xFF, 0, 'O', 0}, "O"},
        {"UTF-16LE lone surrogate",
         {0xFF, 0xFE, 0x00, 0xD8, 'F', 0},
         "\xEF\xBF\xBD"
         "F"},
        {"empty after UTF-8 mark", {0xEF, 0xBB, 0xBF}, ""},
        {"empty after UTF-16LE mark", {0xFF, 0xFE}, ""},
        {"one byte after UTF-16BE mark", {0xFE, 0xFF, 'F'}, ""},
        {"empty", {}, ""},
        // Without a mark, bytes that alternate with zero bytes are UTF-16 of
        // that order, as far as the first word shows it.
        {"UTF-16LE without mark", {'F', 0, 'A', 0, 'I', 0, 'L', 0, '\r', 0, '\n', 0}, "FAIL"},
        {"UTF-16BE without mark", {0, 'F', 0, 'A', 0, 'I', 0, 'L'}, "FAIL"},
        {"UTF-16LE without mark, more text after the word",
         {' ', 0, 'P', 0, 'A', 0, 'S', 0, 'S', 0, ' ', 0, 0x31, 0x59},
         "PASS"},
        {"UTF-16LE without mark, Latin-1 in the word", {'P', 0, 0xE9, 0}, "P\xC3\xA9"},
        {"one character and its terminator", {'K', 0}, "K"},
        // A zero byte (a zero unit in UTF-16) ends the text.
        {"leading zero byte", {0, 'F', 'A', 'I', 'L'}, ""},
        {"zero bytes only", {0, 0, 0, 0}, ""},
        {"zero byte inside 8-bit text", {'P', 'A', 0, 'S', 'S'}, "PA"},
        {"one zero byte, then no pattern", {'P', 0, 'A', 'S', 'S'}, "P"},
        {"zero byte after UTF-8 mark", {0xEF, 0xBB, 0xBF, 0, 'F', 'A', 'I', 'L'}, ""},
        {"zero unit after UTF-16LE mark", {0xFF, 0xFE, 0, 0, 'F', 0}, ""},
        {"zero unit inside UTF-16BE", {0xFE, 0xFF, 0, 'O', 0, 'K', 0, 0, 0, 'X'}, "OK"},
        {"zero unit inside UTF-16LE without mark", {'O', 0, 'K', 0, 0, 0, 'X', 0}, "OK"},
    };
    for (const Row& row : rows) {
        // A copy of the exact size: a read past its end is caught.
        const Bytes bytes(row.bytes);
        EXPECT_EQ(FirstAnswerWord(AnswerText(bytes), 255), row.word) << row.name;
    }
}

TEST(AnswerText, TheWordIsCutToItsLimitAtACharacter) {
    EXPECT_EQ(FirstAnswerWord("  \xC3\xA9\xC3\xA9\xC3\xA9 x", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace
