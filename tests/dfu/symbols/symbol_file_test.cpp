/*
 * Tests the unpacking of symbol files. A file is a SADR container whose payload is an LZ4 frame or
 * legacy LZ4 stream, and unpacking it yields symbol-list text. Streams come from two sources: the
 * system lz4 command, started through run, and frames built by hand with le32, cat and
 * frame_of_block. unpack_memory feeds a stream straight to lz4_unpack_frame and collects its
 * output and error text. The file checks the container's length rules, that failures are returned
 * without printing and leave no temporary files, that FIFOs are refused, and how symbol lines are
 * parsed and looked up.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "../file/fixture.h"
#include "support/fifo_wait.h"
#include "support/scoped_temp_dir.h"
#include "symbols/lz4_frame.h"
#include "symbols/sadr_file.h"
#include "symbols/sym_list.h"
#include "symbols/symbol_file.h"

// Passed to posix_spawnp so the lz4 child gets the test's environment, including the PATH it is
// looked up on.
extern char** environ;

using namespace dfu_test;

namespace {

// Runs a program with an argument vector; its exit status, or -1.
int run(std::vector<std::string> args) {
    // args is taken by value, so these pointers into its strings stay valid until the child has
    // been started; a.data() gives the non-const char* that argv needs.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // A spawn failure gives -1, the same as a child that did not exit normally, so callers cannot
    // tell the two apart.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Builds a 16-byte header: "SADR" in bytes 0-3, then the declared length as decimal ASCII from
// byte 4, with zeros after it. The payload follows the header. For example, a declared length of
// 300 puts '3','0','0' in bytes 4-6. The declared length may differ from the payload size, to test
// payloads that are longer or cut short.
Bytes sadr(const Bytes& payload, size_t declared) {
    std::string length = std::to_string(declared);
    Bytes out(16, 0);
    std::memcpy(out.data(), "SADR", 4);
    std::memcpy(out.data() + 4, length.data(), length.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// Declares exactly the payload's own size.
Bytes sadr(const Bytes& payload) { return sadr(payload, payload.size()); }

// Symbol-list text with long runs (overlapping matches) and a random stretch
// (a stored block when blocks are 64 KiB).
Bytes symbol_text(size_t lines) {
    std::string text;
    char line[64];
    for (size_t i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "00%06zX %zX symbol_%zu\n", 0x400000 + i * 16, i % 97, i);
        text += line;
        if (i % 1000 == 0) text += std::string(300, 'a') + "\n";
    }
    Bytes out(text.begin(), text.end());
    Bytes noise = pattern(70000, 9);
    // Puts 70000 pattern bytes in the middle, so a single 64 KiB block cannot hold them all.
    out.insert(out.begin() + out.size() / 2, noise.begin(), noise.end());
    return out;
}

struct Lz4Run {
    int result;
    std::string error;
    std::string stderr_text;
    Bytes output;
};

// The stream is read from memory through fmemopen, whose buffer argument is non-const even in read
// mode. Output and error text go to tmpfiles and are read back once decoding ends.
Lz4Run unpack_memory(const Bytes& stream) {
    Lz4Run run;
    FILE* in = fmemopen(const_cast<uint8_t*>(stream.data()), stream.size(), "rb");
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Lz4Reader reader;
    reader.input = in;
    reader.output = out;
    reader.error_stream = err;
    run.result = lz4_unpack_frame(&reader);
    // reader.error may be null on success, and is stored as "".
    run.error = reader.error ? reader.error : "";
    // Each file is flushed and rewound before it is read, because it was just written; closing it
    // also deletes the tmpfile.
    auto slurp = [](FILE* f) {
        std::fflush(f);
        std::rewind(f);
        Bytes b;
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
        std::fclose(f);
        return b;
    };
    run.output = slurp(out);
    Bytes e = slurp(err);
    run.stderr_text.assign(e.begin(), e.end());
    std::fclose(in);
    return run;
}

// Little-endian bytes, e.g. 0x184D2204 becomes 04 22 4D 18.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A frame header without optional fields (FLG 0x40, BD 0x40, any HC byte).
const Bytes kFrameHead = cat({le32(0x184D2204), {0x40, 0x40, 0x00}});
// The size word has its high bit clear, which marks a compressed block; the trailing zero word is
// the end mark.
Bytes frame_of_block(const Bytes& block) {
    return cat({kFrameHead, le32(uint32_t(block.size())), block, le32(0)});
}

// SetUp creates dir_/tmp before the scoped temp dir is made on it. TearDown ends temp_dir_ before
// the base teardown, the reverse of that order.
class DfuSymbolFile : public DfuFileTest {
protected:
    void SetUp() override {
        DfuFileTest::SetUp();
        // mkstemp's files land here, so the test sees that they are removed.
        std::filesystem::create_directories(dir_ / "tmp");
        temp_dir_.emplace(dir_ / "tmp");
    }
    void TearDown() override {
        temp_dir_.reset();
        DfuFileTest::TearDown();
    }
    bool temp_folder_empty() const { return std::filesystem::is_empty(dir_ / "tmp"); }
    std::optional<zelm::test::ScopedTempDir> temp_dir_;
};

}  // namespace

// Each lz4 option set must round-trip through the SADR wrapper: the result is 1, the text comes
// back unchanged and no temporary file is left.
TEST_F(DfuSymbolFile, StreamsMadeByTheLz4Command) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        size_t lines;
    };
    const Case cases[] = {
        {"frame, defaults", {}, 6000},
        {"frame, 64 KiB linked blocks, block checksums, content size",
         {"-B4", "-BD", "-BX", "--content-size"},
         6000},
        {"frame, no content checksum", {"--no-frame-crc"}, 6000},
        {"legacy", {"-l"}, 6000},
        {"legacy, two blocks", {"-l"}, 400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes text = symbol_text(c.lines);
        // More than 64 KiB, so a stream with 64 KiB blocks holds at least two blocks.
        ASSERT_GT(text.size(), 65536u);
        write_file(path("sym.txt"), text);
        std::vector<std::string> args{"lz4", "-q", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path("sym.txt"), path("sym.lz4")});
        ASSERT_EQ(run(args), 0) << "the lz4 command is needed";
        write_file(path("sym.sadr"), sadr(read_file(path("sym.lz4"))));

        EXPECT_EQ(qvit_unpack_symbol_file(path("sym.sadr").c_str(), path("out.txt").c_str()), 1);
        // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print megabytes of text.
        EXPECT_TRUE(read_file(path("out.txt")) == text);
        EXPECT_TRUE(temp_folder_empty());
    }
}

TEST_F(DfuSymbolFile, LegacyStreamEndingAfterAFullBlock) {
    // 0x800000 bytes fill exactly one 8 MiB legacy block, so the stream ends right after a full
    // block and the decoder must take end of input there as the end.
    Bytes data = pattern(0x800000, 5);
    for (size_t i = 0; i < data.size(); i += 3) data[i] = 'x';  // compressible, not trivially
    write_file(path("full.bin"), data);
    ASSERT_EQ(run({"lz4", "-q", "-f", "-l", path("full.bin"), path("full.lz4")}), 0);
    Lz4Run r = unpack_memory(read_file(path("full.lz4")));
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_TRUE(r.output == data);
}

TEST_F(DfuSymbolFile, HandMadeStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        const char* error;  // "" when it decodes
        std::string output;
    };
    // The size word 0x80000003 has its high bit set, so the next 3 bytes are copied as they are.
    const Bytes stored = cat({kFrameHead, le32(0x80000003), {'a', 'b', 'c'}, le32(0)});
    // Overlapping match traced: token 0x24 gives 2 literals "ab", then a match of 4+4 = 8 bytes at
    // offset 2, which repeats "ab" to give "ababababab". Token 0x10 then adds the literal 'z', for
    // 11 bytes.
    const Case cases[] = {
        {"overlapping match", frame_of_block({0x24, 'a', 'b', 0x02, 0x00, 0x10, 'z'}), "", "abababababz"},
        {"stored block", stored, "", "abc"},
        {"bad magic", cat({le32(0x184D2205), {0x40, 0x40, 0}}), "invalid signature", ""},
        {"version bits 00", cat({le32(0x184D2204), {0x00, 0x40, 0}}),
         "only LZ4 file format version 1 supported", ""},
        {"cut after the header", kFrameHead, "out of data", ""},
        {"cut inside a block", cat({kFrameHead, le32(10), {0x50, 'a'}}), "out of data", ""},
        {"offset 0", frame_of_block({0x10, 'a', 0x00, 0x00}), "invalid offset", ""},
        {"offset beyond the decoded data", frame_of_block({0x10, 'a', 0x02, 0x00}), "invalid offset", ""},
        {"literals beyond the block", frame_of_block({0x50, 'a', 'b'}), "invalid block", ""},
        {"length bytes beyond the block", frame_of_block({0xF0, 0xFF}), "invalid block", ""},
        {"offset cut by the block end", frame_of_block({0x10, 'a', 0x01}), "invalid block", ""},
        {"legacy: empty stream", le32(0x184C2102), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lz4Run r = unpack_memory(c.stream);
        // A non-empty expected error means the decode must fail. The message must match, and the
        // error stream must hold it as "ERROR: <message>\n".
        if (*c.error) {
            EXPECT_EQ(r.result, DFU_ERR_FILE);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.stderr_text, std::string("ERROR: ") + c.error + "\n");
        } else {
            EXPECT_EQ(r.result, 0) << r.error;
            EXPECT_EQ(std::string(r.output.begin(), r.output.end()), c.output);
        }
    }
}

TEST_F(DfuSymbolFile, SadrContainer) {
    Bytes payload = pattern(300, 2);
    struct Case {
        const char* what;
        Bytes input;
        int result;
        Bytes output;
    };
    Bytes not_sadr = sadr(payload);
    // Replaces the 'R' of the signature, which yields -3.
    not_sadr[3] = '!';
    // The output is the declared length or the bytes actually present, whichever is smaller, and
    // the result is 1 in each of these cases, even when the payload is cut short.
    const Case cases[] = {
        {"whole payload", sadr(payload), 1, payload},
        {"length below the first block", sadr(payload, 10), 1, Bytes(payload.begin(), payload.begin() + 10)},
        {"length 48 exactly", sadr(payload, 48), 1, Bytes(payload.begin(), payload.begin() + 48)},
        {"length 0", sadr(payload, 0), 1, {}},
        {"payload cut short", sadr(Bytes(payload.begin(), payload.begin() + 100), 1000), 1,
         Bytes(payload.begin(), payload.begin() + 100)},
        {"first block short", sadr(Bytes(payload.begin(), payload.begin() + 24), 100), 1,
         Bytes(payload.begin(), payload.begin() + 24)},
        {"16 bytes only", sadr({}, 300), 1, {}},
        {"not a container", not_sadr, -3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("in.bin"), c.input);
        EXPECT_EQ(qvit_unpack_sadr_file(path("in.bin").c_str(), path("out.bin").c_str()), c.result);
        EXPECT_EQ(read_file(path("out.bin")), c.output);
    }
    // A missing input file gives -1, unlike the -3 for a bad signature.
    EXPECT_EQ(qvit_unpack_sadr_file(path("absent").c_str(), path("out.bin").c_str()), -1);
}

TEST_F(DfuSymbolFile, UnpackFailuresAreResults) {
    // Despite its name, this stream holds a match offset of 0, which the decoder refuses.
    Bytes good_stream = frame_of_block({0x10, 'a', 0x00, 0x00});  // offset 0
    Bytes not_sadr(40, 'x');
    struct Case {
        const char* what;
        Bytes input;
    };
    const Case cases[] = {
        {"not a container", not_sadr},
        {"malformed LZ4 stream", sadr(good_stream)},
        {"truncated LZ4 stream", sadr(Bytes(kFrameHead.begin(), kFrameHead.end() - 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("in.sadr"), c.input);
        testing::internal::CaptureStderr();
        EXPECT_EQ(qvit_unpack_symbol_file(path("in.sadr").c_str(), path("out.txt").c_str()), DFU_ERR_FILE);
        // A failure reaches the caller only as DFU_ERR_FILE; nothing is written to stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the library does not print
        EXPECT_TRUE(temp_folder_empty());
    }
    EXPECT_EQ(qvit_unpack_symbol_file(path("absent").c_str(), path("out.txt").c_str()), DFU_ERR_FILE);
    EXPECT_TRUE(temp_folder_empty());
}

// A FIFO in or out is refused at once: nothing waits for its other side.
TEST_F(DfuSymbolFile, NoUnpackWaitsOnAFifo) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(path("in.sadr"), sadr(frame_of_block({0x10, 'a', 0x00, 0x00})));
    write_file(path("in.bin"), sadr(Bytes(24, 'x'), 24));
    EXPECT_TRUE(zelm::test::ends_without_waiting(
        [&] {
            EXPECT_EQ(qvit_unpack_symbol_file(fifo.c_str(), path("out.txt").c_str()), DFU_ERR_FILE);
            EXPECT_EQ(qvit_unpack_symbol_file(path("in.sadr").c_str(), fifo.c_str()), DFU_ERR_FILE);
            EXPECT_EQ(qvit_unpack_sadr_file(fifo.c_str(), path("out.bin").c_str()), -1);
            // Only requires that writing to a FIFO is not reported as success; no particular code
            // is fixed.
            EXPECT_NE(qvit_unpack_sadr_file(path("in.bin").c_str(), fifo.c_str()), 1);
        },
        fifo));
}

TEST(DfuSymbolList, ParseAndFind) {
    struct Case {
        const char* line;
        bool parsed;
        uint32_t address, size;
        const char* name;
    };
    // As these cases show, the address must be eight hex digits starting with "00", a name is
    // required, anything after the name is ignored, and a trailing newline is dropped.
    const Case cases[] = {
        {"00401000 20 main", true, 0x401000, 0x20, "main"},
        {"00401000 20 main\n", true, 0x401000, 0x20, "main"},
        {"00000000 0 _start extra", true, 0, 0, "_start"},
        {"0040ABCD ffff tail\n", true, 0x40ABCD, 0xFFFF, "tail"},
        {"01401000 20 main", false, 0, 0, nullptr},
        {"0 20 main", false, 0, 0, nullptr},
        {"00401000 20", false, 0, 0, nullptr},
        {"", false, 0, 0, nullptr},
    };
    SymbolNode* head = nullptr;
    // A pointer to the last next field appends each node in order, with no special case for the
    // first.
    SymbolNode** tail = &head;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SymbolNode* node = sym_list_parse_line(c.line);
        ASSERT_EQ(node != nullptr, c.parsed);
        if (!node) continue;
        EXPECT_EQ(node->address, c.address);
        EXPECT_EQ(node->size, c.size);
        EXPECT_STREQ(node->name, c.name);
        EXPECT_EQ(node->next, nullptr);
        *tail = node;
        tail = &node->next;
    }
    // A null line gives no node rather than failing.
    EXPECT_EQ(sym_list_parse_line(nullptr), nullptr);

    SymbolNode* found = sym_list_find(head, "tail");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->address, 0x40ABCDu);
    // The lookup matches whole names only, so a prefix or a name with a newline finds nothing; a
    // null name or an empty list also gives null.
    EXPECT_EQ(sym_list_find(head, "mai"), nullptr);
    EXPECT_EQ(sym_list_find(head, "main\n"), nullptr);
    EXPECT_EQ(sym_list_find(head, nullptr), nullptr);
    EXPECT_EQ(sym_list_find(nullptr, "main"), nullptr);
    // Frees the whole chain from its head.
    sym_list_free(head);
}
