// The named sections of an ELF64 little-endian file, read without trusting a
// single offset or size of the file: every header and every section must lie
// inside the file, names must end inside the section-name table, and counts are
// bounded before anything is allocated. Resources and version resources of the
// machine's programs and libraries live in such sections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat {

class ElfSectionReader {
public:
    struct Section {
        std::string name;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    ElfSectionReader() = default;
    ~ElfSectionReader();
    ElfSectionReader(const ElfSectionReader&) = delete;
    ElfSectionReader& operator=(const ElfSectionReader&) = delete;

    // Opens a file (a POSIX path) and reads its section table. False with the
    // last error: the file's open error, or ERROR_BAD_EXE_FORMAT (193) when it is
    // not a well-formed ELF64 little-endian file. forWriting opens it read-write
    // so that Overwrite can change a section's bytes in place.
    bool Open(const std::string& path, bool forWriting = false);
    const Section* Find(std::string_view name) const;
    const std::vector<Section>& Sections() const { return m_sections; }
    // The section's bytes; false with the last error when they cannot be read.
    bool Read(const Section& section, std::string& bytes) const;
    // Writes bytes of exactly the section's size over the section, flushed to disk.
    bool Overwrite(const Section& section, std::string_view bytes);

private:
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    bool ReadSectionTable();

    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    std::vector<Section> m_sections;
};

} // namespace plat
