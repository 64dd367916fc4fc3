/*
 * Decodes LZ4 data from one FILE into another. run reads the magic number and takes the frame or
 * legacy path; both feed compressed blocks to block, which emits literals and back references
 * through put. put writes into a 64 KiB ring window that is flushed to the output each time it
 * fills and once at the end. The window is therefore both the output buffer and the history that
 * matches copy from. Input arrives through the Lz4Reader's buffer, refilled on demand. Failures
 * are thrown as Lz4Failure, and lz4_unpack_frame turns them into a message and DFU_ERR_FILE.
 */
#include "symbols/lz4_frame.h"

#include <new>
#include <vector>

#include "zelm_dfu.h"

namespace {

constexpr uint32_t kFrameMagic = 0x184D2204;
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr uint8_t kFlagBlockChecksum = 0x10;
constexpr uint8_t kFlagContentSize = 0x08;
constexpr uint8_t kFlagContentChecksum = 0x04;
constexpr uint8_t kFlagDictionaryId = 0x01;
// In a frame, a block size with this bit set marks a block stored uncompressed; the remaining bits
// are its length.
constexpr uint32_t kStoredBlock = 0x80000000u;
// A legacy block decoding to fewer than 8 MiB is taken as the last one.
constexpr uint64_t kLegacyBlockSize = 0x800000;
constexpr size_t kWindow = 65536;
// A match's stored length is four less than the bytes it copies.
constexpr int kMinMatch = 4;

struct Lz4Failure {
    const char* message;
};

class Decoder {
public:
    explicit Decoder(Lz4Reader& r) : r_(r), window_(kWindow) {}

    void run() {
        uint32_t magic = le32();
        if (magic == kFrameMagic) {
            frame();
        } else if (magic == kLegacyMagic) {
            legacy();
        } else {
            throw Lz4Failure{"invalid signature"};
        }
        flush();
    }

private:
    // filled becomes 0 at end of file or on a read error; both end the input.
    bool refill() {
        r_.position = 0;
        r_.filled = std::fread(r_.buffer.data(), 1, r_.buffer.size(), r_.input);
        return r_.filled > 0;
    }
    uint8_t byte() {
        if (r_.position == r_.filled && !refill()) throw Lz4Failure{"out of data"};
        return r_.buffer[r_.position++];
    }
    bool input_ended() { return r_.position == r_.filled && !refill(); }
    uint32_t le32() {
        uint32_t v = byte();
        v |= uint32_t(byte()) << 8;
        v |= uint32_t(byte()) << 16;
        return v | uint32_t(byte()) << 24;
    }
    void skip(int n) {
        while (n--) byte();
    }

    void put(uint8_t b) {
        window_[position_++] = b;
        ++total_;
        // flush writes the window but leaves its bytes in place, so after position_ wraps to 0 the
        // previous 65536 bytes are still there as match history.
        if (position_ == kWindow) flush();
    }
    void flush() {
        if (position_ && std::fwrite(window_.data(), 1, position_, r_.output) != position_)
            throw Lz4Failure{"cannot write output"};
        position_ = 0;
    }

    void frame() {
        uint8_t flags = byte();
        // The top two flag bits are the version, and they must be 01.
        if ((flags >> 6) != 1) throw Lz4Failure{"only LZ4 file format version 1 supported"};
        byte();  // BD: block maximum size
        if (flags & kFlagContentSize) skip(8);
        if (flags & kFlagDictionaryId) skip(4);
        byte();  // header checksum
        for (;;) {
            uint32_t size = le32();
            // A zero size is the end mark of the block list.
            if (size == 0) break;
            if (size & kStoredBlock) {
                for (uint32_t i = 0; i < (size & ~kStoredBlock); ++i) put(byte());
            } else {
                block(size);
            }
            if (flags & kFlagBlockChecksum) skip(4);
        }
        if (flags & kFlagContentChecksum) skip(4);
    }

    void legacy() {
        // Every block but the last decodes to 8 MiB; the stream may also
        // simply end after a full block.
        while (!input_ended()) {
            uint32_t size = le32();
            if (size == 0) break;
            uint64_t before = total_;
            block(size);
            // Example: a block decoding to exactly 8 MiB lets the loop read another size; one
            // decoding to less ends the stream.
            if (total_ - before < kLegacyBlockSize) break;
        }
    }

    // One compressed block of size bytes: literal runs and back references.
    void block(uint64_t size) {
        uint64_t left = size;
        auto next = [&]() -> uint8_t {
            if (left == 0) throw Lz4Failure{"invalid block"};
            --left;
            return byte();
        };
        // Adds bytes until one is below 255. Example: nibble 15, then bytes 255 and 3, gives 15 +
        // 255 + 3 = 273.
        auto extend = [&](uint64_t length) {
            uint8_t b;
            do {
                b = next();
                length += b;
            } while (b == 255);
            return length;
        };
        while (left > 0) {
            uint8_t token = next();
            uint64_t literals = token >> 4;
            if (literals == 15) literals = extend(literals);
            // Literals are read with byte(), not next(), so their count is checked against and
            // taken from left here instead.
            if (literals > left) throw Lz4Failure{"invalid block"};
            for (uint64_t i = 0; i < literals; ++i) put(byte());
            left -= literals;
            // The last sequence of a block has literals only and no offset.
            if (left == 0) break;
            uint32_t offset = next();
            offset |= uint32_t(next()) << 8;
            // An offset beyond the bytes decoded so far would reach before the start; the 16-bit
            // offset always fits the window.
            if (offset == 0 || offset > total_) throw Lz4Failure{"invalid offset"};
            uint64_t length = token & 0x0F;
            if (length == 15) length = extend(length);
            copy_match(offset, length + kMinMatch);
        }
    }

    // Copies byte by byte, so a match may overlap the bytes it produces.
    void copy_match(uint32_t offset, uint64_t length) {
        // Example: position_ 10 and offset 20 give (10 + 65536 - 20) % 65536 = 65526, the wrapped
        // slot of that earlier byte.
        size_t from = (position_ + kWindow - offset) % kWindow;
        while (length--) {
            put(window_[from]);
            from = (from + 1) % kWindow;
        }
    }

    Lz4Reader& r_;
    std::vector<uint8_t> window_;
    size_t position_ = 0;  // next byte in the window
    uint64_t total_ = 0;   // bytes decoded so far
};

}  // namespace

int lz4_unpack_frame(Lz4Reader* reader) {
    if (!reader || !reader->input || !reader->output) return DFU_ERR_FILE;
    reader->error = nullptr;
    try {
        // The constructor allocates the window, so std::bad_alloc can come from there as well as
        // from the decoding.
        Decoder(*reader).run();
        return DFU_OK;
    } catch (const Lz4Failure& failure) {
        reader->error = failure.message;
    } catch (const std::bad_alloc&) {
        reader->error = "out of memory";
    }
    if (reader->error_stream) std::fprintf(reader->error_stream, "ERROR: %s\n", reader->error);
    return DFU_ERR_FILE;
}
