// Version and module resources read from ELF sections: the values, and files
// that lie about their own layout.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ElfSectionReader.h"
#include "Platform/LastError.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"
#include "support/MiniElf.h"

namespace {

using namespace plat::res;
using zevatest::MiniElf;

// Path of the file version string inside a version block; every lookup below uses this name.
constexpr char16_t kFileVersion[] = u"\\StringFileInfo\\041104b0\\FileVersion";

class ResourcesTest : public ::testing::Test {
protected:
    // Writes the bytes as Test.dll under the root's drive_c tree and returns the C: path through
    // which the resource functions reach that file.
    std::u16string Place(const std::string& bytes) {
        zevatest::WriteTextFile(m_root.File("drive_c/Windows/System32/Test.dll"), bytes);
        return u"C:\\Windows\\System32\\Test.dll";
    }

    // Returns the version string, or "error N" with the last error number, so a failed comparison
    // shows its cause.
    static std::u16string VersionOf(const std::u16string& path) {
        std::vector<BYTE> block;
        std::u16string value;
        if (!GetFileVersionInfo(path, block) || !VerQueryValue(block, kFileVersion, value))
            return u"error " + plat::text::IntToText(plat::GetLastError());
        return value;
    }

    zevatest::MachineRoot m_root;
};

TEST_F(ResourcesTest, BuiltProgramsCarryTheirVersion) {
    const std::u16string agent = plat::text::FromUtf8(zevatest::BinPath("zevaClientAgent"));
    EXPECT_EQ(VersionOf(agent), u"1.43.1115.1");
    // The size covers the whole version block, 512 bytes for this program.
    EXPECT_EQ(GetFileVersionInfoSize(agent), 512u);
    EXPECT_EQ(VersionOf(plat::text::FromUtf8(std::string(ZEVA_LIB_DIR) + "/ZevaProvider.so")), u"1.43.1202.1");
}

TEST_F(ResourcesTest, VersionValuesByPathWithoutRegardToCase) {
    const std::u16string path = Place(MiniElf::WithVersion("1.2.3.4"));
    std::vector<BYTE> block;
    ASSERT_TRUE(GetFileVersionInfo(path, block));
    std::u16string value;
    // The lookup ignores case and needs no leading backslash, while a path naming another language
    // block is not found.
    ASSERT_TRUE(VerQueryValue(block, u"stringfileinfo\\041104B0\\fileversion", value));
    EXPECT_EQ(value, u"1.2.3.4");
    EXPECT_FALSE(VerQueryValue(block, u"\\StringFileInfo\\040904b0\\FileVersion", value));
    EXPECT_EQ(plat::GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    const std::u16string plain = Place(MiniElf::Build({{".text", "x"}}));
    // A file without a version section gives size 0 with ERROR_RESOURCE_TYPE_NOT_FOUND; a missing
    // file gives ERROR_FILE_NOT_FOUND instead.
    EXPECT_EQ(GetFileVersionInfoSize(plain), 0u);
    EXPECT_EQ(plat::GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSize(u"C:\\Windows\\System32\\Missing.dll"), 0u);
    EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ResourcesTest, VersionValueIsRewrittenInPlace) {
    const std::u16string path = Place(MiniElf::WithVersion("1.43.1115.1"));
    // The new value replaces the old one inside the file's existing section.
    ASSERT_TRUE(SetFileVersionValue(path, kFileVersion, u"1.43.1115.0"));
    EXPECT_EQ(VersionOf(path), u"1.43.1115.0");
    // A value that no longer fits the section changes nothing.
    EXPECT_FALSE(SetFileVersionValue(path, kFileVersion, std::u16string(600, u'9')));
    EXPECT_EQ(plat::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(VersionOf(path), u"1.43.1115.0");
    // The section keeps one path=value entry per line, as the hand-built one below shows, so a
    // value holding a line break is refused.
    EXPECT_FALSE(SetFileVersionValue(path, kFileVersion, u"1.0\n\\Other=x"));
}

TEST_F(ResourcesTest, ValueThatIsNotUtf8IsRefused) {
    // A hand-built section: a path=value line padded to 512 bytes with newlines, whose value holds
    // the byte 0xFF, which is not valid UTF-8.
    std::string section = "\\StringFileInfo\\041104b0\\FileVersion=1.\xff.3.4\n";
    section.resize(512, '\n');
    const std::u16string path = Place(MiniElf::Build({{".zeva.version", section}}));
    std::vector<BYTE> block;
    ASSERT_TRUE(GetFileVersionInfo(path, block));
    std::u16string value;
    // GetFileVersionInfo accepts the section, and the bad byte is only caught when VerQueryValue
    // converts the value.
    EXPECT_FALSE(VerQueryValue(block, kFileVersion, value));
    EXPECT_EQ(plat::GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

// Every spoiled layout is refused as a bad program file, never read past the file.
TEST_F(ResourcesTest, SpoiledFilesAreRefused) {
    MiniElf::Offsets offsets;
    // offsets receives where the section table lies, so each spoiler can patch the headers in
    // place.
    const std::string good = MiniElf::Build(
        {{".text", std::string(64, 'x')}, {".zeva.version", MiniElf::VersionSection("1.0.0.0")}}, &offsets);
    auto header = [&](std::string& file) { return reinterpret_cast<Elf64_Ehdr*>(file.data()); };
    // Returns the header at a given index in the good file's section table; the cases patch index
    // 2 and treat index 3 as the section name table.
    auto section = [&](std::string& file, std::size_t index) {
        return reinterpret_cast<Elf64_Shdr*>(file.data() + offsets.sectionTable + index * sizeof(Elf64_Shdr));
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    // Each case spoils one thing in a copy of the good file: the header's identity, sizes or
    // offsets that reach or wrap past the end, or names that leave the name table.
    const Case cases[] = {
        {"empty file", [](std::string& f) { f.clear(); }},
        {"not ELF", [](std::string& f) { f[1] = 'X'; }},
        {"32-bit class", [](std::string& f) { f[EI_CLASS] = ELFCLASS32; }},
        {"big-endian", [](std::string& f) { f[EI_DATA] = ELFDATA2MSB; }},
        {"cut inside the header", [](std::string& f) { f.resize(40); }},
        {"cut inside the section table", [](std::string& f) { f.resize(f.size() - 10); }},
        {"section table past the end", [&](std::string& f) { header(f)->e_shoff = f.size(); }},
        {"section table offset wraps", [&](std::string& f) { header(f)->e_shoff = ~0ULL - 8; }},
        {"odd section header size", [&](std::string& f) { header(f)->e_shentsize = 32; }},
        {"no sections", [&](std::string& f) { header(f)->e_shnum = 0; }},
        {"name table index out of range", [&](std::string& f) { header(f)->e_shstrndx = 9; }},
        {"section past the end", [&](std::string& f) { section(f, 2)->sh_size = f.size(); }},
        {"section size wraps", [&](std::string& f) { section(f, 2)->sh_size = ~0ULL; }},
        {"name outside the name table", [&](std::string& f) { section(f, 2)->sh_name = 100000; }},
        {"name table without its end",
         [&](std::string& f) {
             // Overwrites the whole name table, zero bytes included, so no name ends inside it.
             Elf64_Shdr* names = section(f, 3);
             std::memset(f.data() + names->sh_offset, 'a', names->sh_size);
         }},
        {"huge name table", [&](std::string& f) { section(f, 3)->sh_size = 1ULL << 40; }},
    };
    // Each spoiled copy must give size 0, ERROR_BAD_EXE_FORMAT and a failed read. The good file is
    // read last to show that the spoiling, not the setup, caused the refusals.
    for (const Case& c : cases) {
        std::string file = good;
        c.spoil(file);
        const std::u16string path = Place(file);
        EXPECT_EQ(GetFileVersionInfoSize(path), 0u) << c.what;
        EXPECT_EQ(plat::GetLastError(), ERROR_BAD_EXE_FORMAT) << c.what;
        std::vector<BYTE> block;
        EXPECT_FALSE(GetFileVersionInfo(path, block)) << c.what;
    }
    EXPECT_EQ(VersionOf(Place(good)), u"1.0.0.0");
}

TEST_F(ResourcesTest, ResourcesOfTheRunningProgramOnly) {
    // This test program carries no module resources.
    EXPECT_EQ(FindResource(nullptr, 130, u"MODULE"), nullptr);
    EXPECT_EQ(plat::GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    int other = 0;
    // A non-null module handle, here the address of a local int, is refused with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(FindResource(&other, 130, u"MODULE"), nullptr);
    EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Null resource handles give size 0 and no data.
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

} // namespace
