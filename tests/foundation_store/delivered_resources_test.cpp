/*
 * Checks the update library as delivered: its raw data slots hold short placeholders and a zeroed
 * 16-byte block, its named resources hold fixed values, and it carries a version record naming its
 * file. The first test reads the library from disk through the resource store without loading it.
 * The second loads it with dlopen and reaches its resources only through the address of one of its
 * symbols. That module must differ from the test program's own and must compare equal when found
 * twice.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "resource_store.h"

using zelm::res::ResId;
using zelm::res::ResourceModule;

// The placeholders and the version record that every delivered copy carries.
TEST(DeliveredResources, TheUpdateLibraryCarriesPlaceholdersAndAVersionRecord) {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    // Each of these ids, read with the enciphered flag set, must give a 4-byte placeholder.
    for (uint32_t id : {133u, 134u, 142u, 147u}) {
        ASSERT_EQ(LoadResourceBufferFromFile(ZELM_DFU_LIBRARY, buffer, size, id, zelm::res::RT_RCDATA, true),
                  1)
            << id;
        EXPECT_EQ(size, 4u) << id;  // refused by the list reader (10 bytes or less)
    }
    ASSERT_EQ(LoadResourceBufferFromFile(ZELM_DFU_LIBRARY, buffer, size, 141, zelm::res::RT_RCDATA, true), 1);
    ASSERT_EQ(size, 16u);
    // Only the first 16 bytes are checked, because the loaded buffer is longer than size.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 16, [](uint8_t b) { return b == 0; }));

    auto lib = ResourceModule::open(ZELM_DFU_LIBRARY);
    ASSERT_TRUE(lib);
    auto name = lib->find(ResId::named("NAME"), 1000);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name->begin(), name->end()), "Empty");
    EXPECT_EQ(lib->find(ResId::named("BIN"), 1000)->size(), 1u);
    EXPECT_EQ(lib->find(ResId::named("LEN"), 1000)->size(), 1u);
    EXPECT_TRUE(lib->find(ResId::named("BIN"), 152));
    EXPECT_TRUE(lib->find(ResId::named("BIN"), 153));
    EXPECT_EQ(zelm::res::utf16_to_utf8(*zelm::res::load_string(*lib, 140)), "NA");
    // The version record is looked up with the default language, while the named entries above are
    // found by name and id alone.
    auto version = lib->find(zelm::res::RT_VERSION, 1, zelm::res::kDefaultLanguage);
    ASSERT_TRUE(version);
    std::string record(version->begin(), version->end());
    EXPECT_NE(record.find("FixedFileVersion="), std::string::npos) << record;
    EXPECT_NE(record.find("OriginalFilename=libzelm_dfu.so\n"), std::string::npos) << record;
}

// Code inside a loaded shared object finds the resources of that object.
TEST(DeliveredResources, ContainingFindsTheSharedObjectOfAnAddress) {
    void* handle = ::dlopen(ZELM_DFU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << ::dlerror();
    void* symbol = ::dlsym(handle, "DFU_GetVersion");
    ASSERT_TRUE(symbol);
    auto module = ResourceModule::containing(symbol);
    ASSERT_TRUE(module);
    // The module found from the address is not the test program's own, so the lookup is not
    // falling back to self().
    EXPECT_NE(module, ResourceModule::self());
    EXPECT_TRUE(module->find(zelm::res::RT_VERSION, 1));
    EXPECT_EQ(module, ResourceModule::containing(symbol));
    // Both sides are canonical paths, so a relative or linked build path still compares equal.
    EXPECT_EQ(zelm::res::module_path(symbol), std::filesystem::canonical(ZELM_DFU_LIBRARY));
    ::dlclose(handle);
}
