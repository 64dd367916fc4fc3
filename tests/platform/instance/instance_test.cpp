#include "instance/instance.h"

#include <gtest/gtest.h>

#include "system/system.h"

using namespace zelm::instance;

TEST(WindowMessages, DatagramsAreCheckedWhole) {
    WindowMessage m;
    m.message = WM_COPYDATA;
    m.wparam = 0x12345678;
    m.copy_kind = 0xFF;
    m.copy_data = {1, 2, 3};
    const auto bytes = encode_message(m);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), kHeaderSize + 3);
    auto back = decode_message(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wparam, 0x12345678u);
    EXPECT_EQ(back->copy_data, m.copy_data);

    auto edit = [&](auto change) {
        auto b = *bytes;
        change(b);
        return b;
    };
    const std::vector<uint8_t> bad[] = {
        {},
        std::vector<uint8_t>(bytes->begin(), bytes->begin() + kHeaderSize - 1),
        edit([](auto& b) { b[0] = 'X'; }),
        edit([](auto& b) { b[20] = 4; }),  // count beyond the datagram
        edit([](auto& b) { b[20] = 2; }),  // count short of it
        edit([](auto& b) { b[23] = 0x80; }),
        edit([](auto& b) { b.pop_back(); }),
    };
    for (const auto& b : bad) EXPECT_FALSE(decode_message(b)) << b.size();

    m.copy_data.assign(kMaxDatagram, 0);
    EXPECT_FALSE(encode_message(m)) << "larger than one datagram";
}

TEST(WindowMessages, PostedMessageArrives) {
    const std::string name = class_window_name("{" + zelm::sys::new_uuid() + "}");
    EXPECT_FALSE(window_exists(name));
    WindowMessage m;
    m.message = WM_ACTIVATE;
    m.wparam = 1;
    EXPECT_FALSE(post_message(name, m)) << "no such window";
    auto window = WindowSocket::bind(name);
    ASSERT_TRUE(window);
    int error = 0;
    EXPECT_FALSE(WindowSocket::bind(name, &error));
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_TRUE(window_exists(name));
    EXPECT_FALSE(window.receive());
    ASSERT_TRUE(post_message(name, m));
    auto got = window.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message, WM_ACTIVATE);
    EXPECT_EQ(got->wparam, 1u);
    EXPECT_EQ(window.dropped(), 0u);
    EXPECT_EQ(handle_window_name(0xAB12, 1000), "tarnwick-1000-wnd-AB12");
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    const auto dir = std::filesystem::temp_directory_path() / ("lock-test-" + zelm::sys::new_uuid());
    std::filesystem::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string name = "{" + zelm::sys::new_uuid() + "}";
    LockState state = LockState::Failed;
    auto first = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::Acquired);
    EXPECT_TRUE(first.held());
    auto second = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::HeldElsewhere);
    EXPECT_FALSE(second.held());
    auto other = InstanceLock::acquire(name + "2", state);
    EXPECT_EQ(state, LockState::Acquired) << "another name is another lock";
    first = InstanceLock();
    auto third = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::Acquired);

    const auto folder = lock_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir / ("tarnwick-" + std::to_string(::getuid())));
    EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    for (const char* bad : {"", ".", "..", "a/b"}) {
        InstanceLock::acquire(bad, state);
        EXPECT_EQ(state, LockState::Failed) << bad;
    }
    // A private folder that others may write is refused.
    third = InstanceLock();
    other = InstanceLock();
    std::filesystem::permissions(*folder, std::filesystem::perms::all);
    InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::Failed);
    std::filesystem::remove_all(dir);
}
