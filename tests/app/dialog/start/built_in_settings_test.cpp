// The built-in settings text reaches the settings loader through the
// temporary file's descriptor: a file put in its place by name is not what
// is read, and nothing of it stays in the temp folder.
#include "start/built_in_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ini/ini.h"
#include "support/planted_files.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(BuiltInSettings, ReadThroughTheDescriptorThatWroteThem) {
    const zelm::test::TempFolder folder("builtin_settings");
    ASSERT_FALSE(folder.path().empty());
    ::chmod(folder.path().c_str(), 0777);  // a temp folder others may write, not sticky
    const zelm::test::ScopedTempDir temp(folder.path());

    const std::string text = "[SETTING]\nPreRun=line.sh\n";
    std::string read;
    bool called = false;
    ASSERT_TRUE(tarnwick::ReadThroughTempFile(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), [&](const fs::path& path) {
            called = true;
            // Another account replaces every file of the temp folder now.
            zelm::test::ReplaceEveryFile(folder.path(), "[SETTING]\nPreRun=planted.sh\n");
            read = zelm::ini::get_string(path, "SETTING", "PreRun", "");
        }));
    EXPECT_TRUE(called);
    EXPECT_EQ(read, "line.sh");
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
