// Section tables and version resources of program files from outside (an
// installed module the patch examines): any input must be refused or give
// sections that lie inside the file, and a version block must answer a query
// without reading past itself.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/ElfSectionReader.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Plain storage, so that the clean-up at exit does not outlive it.
char g_folder[4096];

void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

std::string InputPath() {
    if (g_folder[0] == '\0') {
        const std::string pattern = (std::filesystem::temp_directory_path() / "zeva-fuzz-elf-XXXXXX").string();
        Require(pattern.size() < sizeof g_folder);
        pattern.copy(g_folder, pattern.size());
        Require(mkdtemp(g_folder) != nullptr);
        std::atexit(RemoveFolder);
    }
    return std::string(g_folder) + "/module.dll";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return 0;
    {
        std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    plat::ElfSectionReader reader;
    if (reader.Open(InputPath())) {
        for (const auto& section : reader.Sections()) {
            Require(section.offset <= size && section.size <= size - section.offset);
            std::string bytes;
            Require(reader.Read(section, bytes) && bytes.size() == section.size);
        }
    }
    const std::u16string path = plat::text::FromUtf8(InputPath());
    std::vector<BYTE> block;
    if (plat::res::GetFileVersionInfo(path, block)) {
        Require(block.size() == plat::res::GetFileVersionInfoSize(path));
        std::u16string value;
        plat::res::VerQueryValue(block, u"\\StringFileInfo\\041104b0\\FileVersion", value);
    }
    return 0;
}
