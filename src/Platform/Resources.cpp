/*
 * Serves resources and version information stored as ELF sections. FindResource maps a type and id
 * to a section name and caches one ResourceEntry per section under a single mutex, handing out its
 * pointer as the handle. LoadResource reads that entry's bytes once. The version calls open the
 * named file through OpenVersionSection, and both reading and rewriting parse lines with
 * ParseVersionLines and compare paths with BlockPathKey, so they agree on which line a path names.
 */
#include "Resources.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ElfSectionReader.h"
#include "Fs.h"
#include "LastError.h"
#include "Text.h"

namespace plat::res {

// One resource of the running program: where it is and, once loaded, its bytes.
struct ResourceEntry {
    // Where the section lies in the program file, copied from the reader that found it.
    ElfSectionReader::Section section;
    // Set only after a successful read, so a failed read is tried again on the next LoadResource.
    bool loaded = false;
    std::string bytes;
};

namespace {

struct ProgramResources {
    std::mutex mutex;
    // Entries are held by unique_ptr and never erased, so a handle stays valid while the map
    // grows.
    std::map<std::string, std::unique_ptr<ResourceEntry>> found; // by section name
};

ProgramResources& Program() {
    static ProgramResources* resources = new ProgramResources; // lives as long as the handles it gives out
    return *resources;
}

std::string ProgramPath() {
    return text::ToUtf8(fs::GetModuleFileName());
}

// The type is upper-cased, so id 130 with type u"module" gives ".zeva.rsrc.MODULE.130".
std::string SectionName(WORD id, std::u16string_view type) {
    return kResourceSectionPrefix + text::ToUtf8(text::ToUpper(type)) + "." + std::to_string(id);
}

// A path of a version block: leading backslashes and case do not matter.
std::u16string BlockPathKey(std::u16string_view path) {
    // A path with or without leading backslashes, written in any case, gives the same key.
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    return text::ToLower(path);
}

struct VersionLine {
    std::string key;
    std::string value;
};

// The lines of a version block, up to its first zero byte (the padding).
std::vector<VersionLine> ParseVersionLines(std::string_view block) {
    std::vector<VersionLine> lines;
    // Everything from the first zero byte on is padding and is ignored. A block without a zero
    // byte is read whole.
    block = block.substr(0, block.find('\0'));
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        const std::size_t equals = line.find('=');
        // Lines without '=' are skipped, including the empty lines of the line-break padding. The
        // key ends at the first '=', so a value may contain more of them.
        if (equals == std::string_view::npos)
            continue;
        lines.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    return lines;
}

bool OpenVersionSection(std::u16string_view path, bool forWriting, ElfSectionReader& reader,
                        const ElfSectionReader::Section*& section) {
    // The file's existence is checked before its path is mapped and opened as ELF. forWriting
    // opens it so that Overwrite can change the section in place.
    if (!fs::FileExists(path))
        return false;
    if (!reader.Open(fs::MapPath(path), forWriting))
        return false;
    section = reader.Find(kVersionSection);
    if (!section) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace

HRSRC FindResource(HMODULE module, WORD id, std::u16string_view type) {
    if (module != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string name = SectionName(id, type);
    ProgramResources& program = Program();
    std::lock_guard lock(program.mutex);
    // A section found before is answered from the cache without opening the program file. A miss
    // is not cached, so every miss reads the file again.
    if (auto it = program.found.find(name); it != program.found.end())
        return it->second.get();
    ElfSectionReader reader;
    if (!reader.Open(ProgramPath()))
        return nullptr;
    const ElfSectionReader::Section* section = reader.Find(name);
    if (!section) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto entry = std::make_unique<ResourceEntry>();
    entry->section = *section;
    return program.found.emplace(name, std::move(entry)).first->second.get();
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (module != nullptr || resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A section larger than 32 bits cannot be returned as a DWORD, so the call fails rather than
    // truncating the size.
    if (resource->section.size > 0xFFFFFFFFu) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    return static_cast<DWORD>(resource->section.size);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (module != nullptr || resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ProgramResources& program = Program();
    std::lock_guard lock(program.mutex);
    // The mutex covers both the check and the read, so two threads never read the same entry at
    // once. The returned pointer stays valid because bytes is not changed after loading.
    if (!resource->loaded) {
        ElfSectionReader reader;
        if (!reader.Open(ProgramPath()) || !reader.Read(resource->section, resource->bytes))
            return nullptr;
        resource->loaded = true;
    }
    return resource->bytes.data();
}

const void* LockResource(HGLOBAL data) {
    return data;
}

DWORD GetFileVersionInfoSize(std::u16string_view path) {
    ElfSectionReader reader;
    const ElfSectionReader::Section* section = nullptr;
    if (!OpenVersionSection(path, false, reader, section))
        return 0;
    // An empty section is refused as well, since a size of 0 is how this call reports failure.
    if (section->size == 0 || section->size > 0xFFFFu) { // a version resource is small
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(section->size);
}

bool GetFileVersionInfo(std::u16string_view path, std::vector<BYTE>& block) {
    ElfSectionReader reader;
    const ElfSectionReader::Section* section = nullptr;
    if (!OpenVersionSection(path, false, reader, section))
        return false;
    // These are the same bounds as in GetFileVersionInfoSize, so a block fetched here never
    // exceeds the size that call reported.
    if (section->size == 0 || section->size > 0xFFFFu) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    std::string bytes;
    if (!reader.Read(*section, bytes))
        return false;
    block.assign(bytes.begin(), bytes.end());
    return true;
}

bool VerQueryValue(const std::vector<BYTE>& block, std::u16string_view subBlock, std::u16string& value) {
    const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
    const std::u16string wanted = BlockPathKey(subBlock);
    // The first line whose key matches wins. A key that is not valid UTF-8 ends the search with
    // false instead of being skipped.
    for (const VersionLine& line : ParseVersionLines(text)) {
        std::u16string key;
        if (!text::MultiByteToWide(CP_UTF8, line.key, key))
            return false;
        if (BlockPathKey(key) != wanted)
            continue;
        std::u16string found;
        // An empty value skips conversion and yields an empty string.
        if (!line.value.empty() && !text::MultiByteToWide(CP_UTF8, line.value, found))
            return false;
        value = std::move(found);
        return true;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
}

bool SetFileVersionValue(std::u16string_view path, std::u16string_view subBlock, std::u16string_view value) {
    ElfSectionReader reader;
    const ElfSectionReader::Section* section = nullptr;
    if (!OpenVersionSection(path, true, reader, section))
        return false;
    std::string bytes;
    if (!reader.Read(*section, bytes))
        return false;
    const std::string newValue = text::ToUtf8(value);
    // A line break or zero byte in the value would split the line or cut the block short when it
    // is parsed, so both are refused.
    if (newValue.find_first_of("\n", 0) != std::string::npos || newValue.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::u16string wanted = BlockPathKey(subBlock);
    std::string text;
    bool replaced = false;
    // Every line whose key matches is replaced. Lines without '=' are dropped, so the rewritten
    // text holds only key=value lines.
    for (const VersionLine& line : ParseVersionLines(bytes)) {
        const bool match = BlockPathKey(text::FromUtf8(line.key)) == wanted;
        text += line.key + "=" + (match ? newValue : line.value) + "\n";
        replaced = replaced || match;
    }
    if (!replaced)
        text += text::ToUtf8(subBlock) + "=" + newValue + "\n";
    if (text.size() > bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // The text is padded with line breaks to the section's exact size, so Overwrite writes the
    // same length in place. For example, 300 bytes of lines in a 512-byte section get 212 line
    // breaks.
    text.resize(bytes.size(), '\n');
    return reader.Overwrite(*section, text);
}

} // namespace plat::res
