/*
 * Reads the section header table of a 64-bit little-endian ELF file and gives access to each
 * section's bytes in place. Open validates the header, loads the section headers and the
 * section-name table, and records a name, offset and size for each section that occupies bytes in
 * the file. Find, Read and Overwrite then work on that list through the open descriptor. Every
 * offset and size taken from the file is bounds-checked against the size seen at open, and
 * malformed input fails with kErrorBadExeFormat.
 */
#include "ElfSectionReader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LastError.h"

namespace plat {

namespace {

constexpr DWORD kErrorBadExeFormat = 193;
// Far above what a linker writes; keeps a forged header from asking for gigabytes.
constexpr std::uint64_t kMaxSections = 65535;
constexpr std::uint64_t kMaxNameTableSize = 16u << 20;

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// True when [offset, offset + size) lies inside a file of fileSize bytes.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    // Written as a subtraction so that offset + size cannot overflow; for example, offset 10 and
    // size 5 in a 12-byte file gives 5 > 2, which is false.
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

ElfSectionReader::~ElfSectionReader() {
    if (m_fd >= 0)
        close(m_fd);
}

// Reopening drops the previous descriptor and section list; after a failure the list is empty.
bool ElfSectionReader::Open(const std::string& path, bool forWriting) {
    if (m_fd >= 0)
        close(m_fd);
    m_sections.clear();
    m_fd = open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (m_fd < 0)
        return Fail(ErrorFromErrno(errno));
    struct stat st {};
    if (fstat(m_fd, &st) != 0)
        return Fail(ErrorFromErrno(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(kErrorBadExeFormat);
    // Stored once at open: every later bounds check uses this size, so the file is not measured
    // again.
    m_fileSize = static_cast<std::uint64_t>(st.st_size);
    return ReadSectionTable();
}

bool ElfSectionReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    if (!Inside(offset, size, m_fileSize))
        return Fail(kErrorBadExeFormat);
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on at the advanced offset, and
    // EINTR retries the same read.
    while (done < size) {
        const ssize_t n = pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(ErrorFromErrno(errno));
        if (n == 0)
            return Fail(kErrorBadExeFormat); // the file shrank under us
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ElfSectionReader::ReadSectionTable() {
    Elf64_Ehdr header{};
    if (m_fileSize < sizeof header || !ReadAt(0, &header, sizeof header))
        return Fail(kErrorBadExeFormat);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return Fail(kErrorBadExeFormat);
    const std::uint64_t count = header.e_shnum;
    // Zero sections, more than kMaxSections, a name index outside the table, or a table past the
    // end of the file are rejected before anything is allocated.
    if (count == 0 || count > kMaxSections || header.e_shstrndx >= count ||
        !Inside(header.e_shoff, count * sizeof(Elf64_Shdr), m_fileSize))
        return Fail(kErrorBadExeFormat);

    std::vector<Elf64_Shdr> table(count);
    if (!ReadAt(header.e_shoff, table.data(), count * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& names = table[header.e_shstrndx];
    if (names.sh_type == SHT_NOBITS || names.sh_size == 0 || names.sh_size > kMaxNameTableSize ||
        !Inside(names.sh_offset, names.sh_size, m_fileSize))
        return Fail(kErrorBadExeFormat);
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(names.sh_offset, nameTable.data(), nameTable.size()))
        return false;

    for (const Elf64_Shdr& entry : table) {
        // Sections without bytes in the file (the null section, .bss) have nothing to read.
        if (entry.sh_type == SHT_NULL || entry.sh_type == SHT_NOBITS)
            continue;
        if (!Inside(entry.sh_offset, entry.sh_size, m_fileSize) || entry.sh_name >= nameTable.size())
            return Fail(kErrorBadExeFormat);
        // Each name must be terminated inside the table; for example, sh_name 5 with the next zero
        // at 10 gives a 5-character name.
        const std::size_t end = nameTable.find('\0', entry.sh_name);
        if (end == std::string::npos)
            return Fail(kErrorBadExeFormat);
        m_sections.push_back({nameTable.substr(entry.sh_name, end - entry.sh_name), entry.sh_offset, entry.sh_size});
    }
    return true;
}

const ElfSectionReader::Section* ElfSectionReader::Find(std::string_view name) const {
    for (const Section& section : m_sections) {
        if (section.name == name)
            return &section;
    }
    return nullptr;
}

bool ElfSectionReader::Read(const Section& section, std::string& bytes) const {
    if (m_fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    // Reads into a temporary, so the caller's string is left untouched when the read fails.
    std::string data(section.size, '\0');
    if (!ReadAt(section.offset, data.data(), data.size()))
        return false;
    bytes = std::move(data);
    return true;
}

bool ElfSectionReader::Overwrite(const Section& section, std::string_view bytes) {
    if (m_fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    // Only a same-size replacement is accepted, so section offsets and the file layout stay as
    // they are.
    if (bytes.size() != section.size || !Inside(section.offset, section.size, m_fileSize))
        return Fail(ERROR_INVALID_PARAMETER);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(section.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(ErrorFromErrno(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    // Synced before returning true, so the new bytes have reached storage.
    if (fsync(m_fd) != 0)
        return Fail(ErrorFromErrno(errno));
    return true;
}

} // namespace plat
