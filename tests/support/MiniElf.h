// A small ELF64 file built in memory for tests of the section reader: a null
// section, the section-name table and the named sections given, with every
// header field a test may want to spoil reachable through Offsets.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zevatest {

struct MiniElf {
    // Byte offsets of fields inside the built file.
    struct Offsets {
        std::size_t sectionTable = 0; // e_shoff's value: the first section header
    };

    static std::string Build(const std::vector<std::pair<std::string, std::string>>& sections,
                             Offsets* offsets = nullptr) {
        std::string names(1, '\0');
        std::vector<std::size_t> nameOffsets;
        for (const auto& [name, bytes] : sections) {
            nameOffsets.push_back(names.size());
            names += name + '\0';
        }
        const std::size_t namesNameOffset = names.size();
        names += std::string(".shstrtab") + '\0';

        std::string file(sizeof(Elf64_Ehdr), '\0');
        std::vector<std::pair<std::size_t, std::size_t>> placed; // offset, size
        for (const auto& section : sections) {
            placed.emplace_back(file.size(), section.second.size());
            file += section.second;
        }
        const std::size_t namesOffset = file.size();
        file += names;
        while (file.size() % 8)
            file.push_back('\0');
        const std::size_t tableOffset = file.size();

        std::vector<Elf64_Shdr> table(sections.size() + 2);
        std::memset(table.data(), 0, table.size() * sizeof(Elf64_Shdr));
        for (std::size_t i = 0; i < sections.size(); ++i) {
            Elf64_Shdr& header = table[i + 1];
            header.sh_name = static_cast<Elf64_Word>(nameOffsets[i]);
            header.sh_type = SHT_PROGBITS;
            header.sh_offset = placed[i].first;
            header.sh_size = placed[i].second;
            header.sh_addralign = 1;
        }
        Elf64_Shdr& namesHeader = table.back();
        namesHeader.sh_name = static_cast<Elf64_Word>(namesNameOffset);
        namesHeader.sh_type = SHT_STRTAB;
        namesHeader.sh_offset = namesOffset;
        namesHeader.sh_size = names.size();
        namesHeader.sh_addralign = 1;
        file.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(Elf64_Shdr));

        Elf64_Ehdr header{};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = EM_X86_64;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_shoff = tableOffset;
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = static_cast<Elf64_Half>(table.size());
        header.e_shstrndx = static_cast<Elf64_Half>(table.size() - 1);
        std::memcpy(file.data(), &header, sizeof header);
        if (offsets)
            offsets->sectionTable = tableOffset;
        return file;
    }

    // A version resource as the build writes it: lines padded to 512 bytes.
    static std::string VersionSection(const std::string& fileVersion) {
        std::string text = "\\StringFileInfo\\041104b0\\FileVersion=" + fileVersion + "\n";
        text.resize(512, '\n');
        return text;
    }

    // A library that carries only a version resource.
    static std::string WithVersion(const std::string& fileVersion) {
        return Build({{".text", std::string(64, '\x90')}, {".zeva.version", VersionSection(fileVersion)}});
    }
};

} // namespace zevatest
