/*
 * Exercises the module loader in three ways. It registers built-in modules in process and looks
 * them up by file name in any case. It checks the error codes for missing files, files that are
 * not libraries, empty names and bad handles. It also loads a real shared library copied into the
 * machine root's System32 folder under a .dll name. Each test gets a fresh MachineRoot, and
 * TearDown unregisters the test module so that a test that fails early does not leave it
 * registered for the next one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "support/MachineRoot.h"

using namespace plat;

namespace {

// Returns a known value so the test can prove that the pointer GetProcAddress hands back calls
// this very function.
int Answer() {
    return 42;
}

using HashFunction = int (*)(const BYTE*, DWORD, BYTE*, int*);

class ModulesTest : public ::testing::Test {
protected:
    void TearDown() override { UnregisterBuiltinModule(u"zevatestapi.dll"); }

    zevatest::MachineRoot m_root;
};

TEST_F(ModulesTest, BuiltinModulesAreFoundByFileNameInAnyCase) {
    // Registered in mixed case. Loads by bare name, by a full path in upper case and without the
    // extension all return the same handle.
    RegisterBuiltinModule(u"ZevaTestApi.dll", {{"Answer", reinterpret_cast<FARPROC>(&Answer)}});

    HMODULE bare = LoadLibrary(u"zevatestapi.dll");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(LoadLibrary(u"C:\\Windows\\System32\\ZEVATESTAPI.DLL"), bare);
    EXPECT_EQ(LoadLibrary(u"ZevaTestApi"), bare); // ".dll" is implied

    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(bare, "Answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(bare, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(bare, reinterpret_cast<const char*>(5)), nullptr); // an ordinal
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    // Handles stay usable after the module is unregistered, until they are freed.
    UnregisterBuiltinModule(u"zevatestapi.dll");
    // The handle still resolves after unregistering because its loads have not been freed.
    EXPECT_NE(GetProcAddress(bare, "Answer"), nullptr);
    // The three successful loads above mean three frees succeed and a fourth fails, so each load
    // adds one reference to the handle.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(FreeLibrary(bare));
    EXPECT_FALSE(FreeLibrary(bare));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Once unregistered and fully freed, the name no longer loads.
    EXPECT_EQ(LoadLibrary(u"zevatestapi.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModulesTest, MissingOrBrokenLibrariesAreNotFound) {
    EXPECT_EQ(LoadLibrary(u"NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(LoaderErrorText().empty());

    // A file that exists under the library's name but holds text fails with the same code as a
    // missing one.
    zevatest::WriteTextFile(m_root.File("drive_c/Windows/System32/Broken.dll"), "not a library");
    EXPECT_EQ(LoadLibrary(u"Broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibrary(u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    EXPECT_EQ(GetProcAddress(nullptr, "ZEHash"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    int notAModule = 0;
    // The address of a local int is not a handle from LoadLibrary, so it is refused like null.
    EXPECT_EQ(GetProcAddress(&notAModule, "ZEHash"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(&notAModule));
}

TEST_F(ModulesTest, LibraryInstalledUnderItsWindowsNameLoadsFromTheSystemFolder) {
    // ZEVA_LIB_DIR comes from the build. The test is skipped rather than failed when the library
    // was not built there.
    const std::filesystem::path library = std::filesystem::path(ZEVA_LIB_DIR) / "libVroZeCrypt.so";
    if (!std::filesystem::exists(library))
        GTEST_SKIP() << library << " is not built";
    std::filesystem::copy_file(library, m_root.File("drive_c/Windows/System32/VroZeCrypt.dll"));

    HMODULE module = LoadLibrary(u"VroZeCrypt.dll");
    ASSERT_NE(module, nullptr) << LoaderErrorText();
    // Loading by full path gives the handle from the bare-name load, so the two loads count twice.
    EXPECT_EQ(LoadLibrary(u"C:\\Windows\\System32\\VroZeCrypt.dll"), module);

    auto hash = reinterpret_cast<HashFunction>(GetProcAddress(module, "ZEHash"));
    ASSERT_NE(hash, nullptr);
    BYTE digest[32] = {};
    int err = 0;
    const BYTE abc[] = {'a', 'b', 'c'};
    ASSERT_NE(hash(abc, 3, digest, &err), -1);
    // Only the first and last of the 32 digest bytes are compared with fixed expected values.
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);

    EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Two loads, so two frees succeed and the third reports an invalid handle.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
