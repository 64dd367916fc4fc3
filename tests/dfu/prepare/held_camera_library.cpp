// A stand-in camera access library whose calls the test holds in flight:
// GetASICRegister and the first "O__O" call wait until the test lets them
// go, so the test can unload the update library's table while a call runs
// inside this library. It also records whether QuorvaneCam_UnInit ran while
// a call was still inside.
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable changed;
int inside = 0;   // calls inside the library now
int entered = 0;  // calls that have come in since the last reset
bool released = false;
int uninit_calls = 0;
int uninit_while_inside = 0;
int o__o_calls = 0;

// Waits, counted as inside, until the test releases the calls.
void hold() {
    std::unique_lock lock(mutex);
    ++inside;
    ++entered;
    changed.notify_all();
    changed.wait(lock, [] { return released; });
    --inside;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// The camera library's entries this stand-in has, then the test's controls.
EXPORT int QuorvaneCam_Init_ID(uint16_t vid, uint16_t pid);
EXPORT int QuorvaneCam_UnInit(int dev);
EXPORT int GetASICRegister(int dev, uint16_t reg, uint8_t* value);
EXPORT int O__O(const char* command, int count, ...);
EXPORT void held_library_reset();
EXPORT void held_library_wait_entered();
EXPORT void held_library_release();
EXPORT int held_library_uninit_calls();
EXPORT int held_library_uninit_while_inside();
EXPORT int held_library_o__o_calls();

EXPORT int QuorvaneCam_Init_ID(uint16_t, uint16_t) { return 0; }

EXPORT int QuorvaneCam_UnInit(int) {
    std::lock_guard lock(mutex);
    ++uninit_calls;
    if (inside > 0) ++uninit_while_inside;
    return 0;
}

EXPORT int GetASICRegister(int, uint16_t, uint8_t* value) {
    hold();
    *value = 0x5A;
    return 0;
}

// "read_64_bytes" is held and gives 64 bytes of 0x11 (no chip family the
// flash-code read decides on); every other command just succeeds.
EXPORT int O__O(const char* command, int count, ...) {
    {
        std::lock_guard lock(mutex);
        ++o__o_calls;
    }
    if (std::strcmp(command, "read_64_bytes") != 0 || count != 2) return 0;
    va_list args;
    va_start(args, count);
    va_arg(args, unsigned);
    auto* out = va_arg(args, uint8_t*);
    va_end(args);
    hold();
    std::memset(out, 0x11, 64);
    return 0;
}

// The test's side.
EXPORT void held_library_reset() {
    std::lock_guard lock(mutex);
    entered = 0;
    released = false;
    uninit_calls = uninit_while_inside = o__o_calls = 0;
}

EXPORT void held_library_wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return entered > 0; });
}

EXPORT void held_library_release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
}

EXPORT int held_library_uninit_calls() {
    std::lock_guard lock(mutex);
    return uninit_calls;
}

EXPORT int held_library_uninit_while_inside() {
    std::lock_guard lock(mutex);
    return uninit_while_inside;
}

EXPORT int held_library_o__o_calls() {
    std::lock_guard lock(mutex);
    return o__o_calls;
}
