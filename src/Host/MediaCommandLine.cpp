/*
 * Implements the `media` command. The constructor registers insert, remove and list under `media`
 * with CLI11, binding each option to a string member. After parsing, Run checks that those strings
 * are UTF-8 and calls exactly one handler. Insert and Remove turn the reader and slot text into a
 * Reader and slot number through ReaderAndSlot, then call the plat::media functions. Platform
 * failures go to stderr with exit 1 and rejected arguments with exit 2; List prints either plain
 * lines or a JSON array.
 */
#include "MediaCommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string_view>
#include <vector>

#include "HostErrorText.h"
#include "Platform/LastError.h"
#include "Platform/Media.h"
#include "Platform/Text.h"

namespace zevahost {

using plat::media::Reader;

namespace {

// Exit 1 is for a refusal or failure the platform reports; exit 2 is for arguments rejected before
// any platform call is made.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& message) {
    std::fprintf(stderr, "zevahost: %s\n", message.c_str());
    return kExitUsage;
}

// The two reader errors get their own wording; every other code is turned into text by ErrorText.
int Failed(const std::string& what, DWORD error) {
    std::string text;
    switch (error) {
    case plat::media::ERROR_MEDIUM_PRESENT:
        text = "the reader already holds a medium";
        break;
    case plat::media::ERROR_NO_MEDIA_IN_DRIVE:
        text = "the reader is empty";
        break;
    default:
        text = ErrorText(error);
        break;
    }
    std::fprintf(stderr, "zevahost: %s: %s\n", what.c_str(), text.c_str());
    return kExitFailed;
}

// Decodes each sequence: the lead byte gives the length (2 to 4) and its payload bits, and every
// following byte must have the form 10xxxxxx. The value must then be at least the smallest for its
// length, so overlong forms fail; it must also be at most 0x10FFFF and not a surrogate. Example:
// C0 80 decodes to 0, which is below 0x80 for length 2, so it is refused.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            value = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            value = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            value = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Indexed by length; entries 0 and 1 are never read, because length is 2, 3 or 4 here.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Names are compared without case, so "USB" and "Ic" are accepted too.
bool ParseReader(const std::string& text, Reader& reader) {
    const std::u16string wide = plat::text::FromUtf8(text);
    if (plat::text::EqualsNoCase(wide, u"usb")) {
        reader = Reader::Usb;
        return true;
    }
    if (plat::text::EqualsNoCase(wide, u"ic")) {
        reader = Reader::IcCard;
        return true;
    }
    return false;
}

// A decimal number, or hexadecimal after "0x", no larger than `limit`.
bool ParseNumber(const std::string& text, unsigned long limit, DWORD& value) {
    // "0x" alone has size 2 and is not taken as hexadecimal, so it then fails the decimal digit
    // check.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Signs, spaces and empty text fail the digit check. At most 8 digits keeps the value within
    // 32 bits, so stoul cannot throw here. Example: "0x10000" parses to 65536, which exceeds a
    // limit of 65534 and is refused.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    const unsigned long parsed = std::stoul(digits, nullptr, hex ? 16 : 10);
    if (parsed > limit)
        return false;
    value = static_cast<DWORD>(parsed);
    return true;
}

// Checks the reader and slot arguments; 0 when they name a reader, else the usage exit code.
int ReaderAndSlot(const std::string& readerText, const std::string& slotText, Reader& reader, DWORD& slot) {
    if (!ParseReader(readerText, reader))
        return Usage("unknown reader \"" + readerText + "\" (known: usb, ic)");
    // The IC-card reader has a single position, always slot 0, so giving a slot for it is a usage
    // error.
    if (reader == Reader::IcCard) {
        if (!slotText.empty())
            return Usage("the IC-card reader has no slot number");
        slot = 0;
        return 0;
    }
    if (slotText.empty())
        return Usage("a USB medium needs a slot number (0 to 25)");
    // The limit is kUsbSlotCount - 1, so with 26 slots "25" is accepted and "26" is refused.
    if (!ParseNumber(slotText, plat::media::kUsbSlotCount - 1, slot))
        return Usage("\"" + slotText + "\" is not a USB slot (0 to 25)");
    return 0;
}

std::string ReaderName(Reader reader) {
    return reader == Reader::Usb ? "usb" : "ic";
}

} // namespace

// Every option is kept as a string. Numbers are parsed later by ParseNumber, which prints this
// command's own usage messages.
MediaCommandLine::MediaCommandLine(CLI::App& app) {
    m_media = app.add_subcommand("media", "the media readers: USB slots 0 to 25 and the IC-card reader");
    // Exactly one of insert, remove or list must follow `media`.
    m_media->require_subcommand(1, 1);
    m_media->footer(
        "Exit status: 0 done; 1 refused or failed (a full or empty reader, the machine not running); "
        "2 bad usage (unknown reader, slot out of range, an id that is not 64 hexadecimal digits, "
        "an argument that is not UTF-8).");
    m_insert = m_media->add_subcommand("insert", "put a medium into a reader");
    m_insert->add_option("reader", m_reader, "usb or ic")->required();
    // The slot is optional at parse time; ReaderAndSlot decides whether the chosen reader needs
    // it.
    m_insert->add_option("slot", m_slot, "USB slot 0 to 25 (none for ic)");
    m_insert->add_option("--id", m_id, "the medium's identifier: 64 hexadecimal digits")->required();
    m_insert->add_option("--type", m_type, "IC-card type 0 to 65534 (default 1)");
    m_remove = m_media->add_subcommand("remove", "take the medium out of a reader");
    m_remove->add_option("reader", m_reader, "usb or ic")->required();
    m_remove->add_option("slot", m_slot, "USB slot 0 to 25 (none for ic)");
    m_list = m_media->add_subcommand("list", "list the media in the readers");
    m_list->add_flag("--json", m_json);
}

// Meaningful only after the application has parsed the command line.
bool MediaCommandLine::Chosen() const {
    return m_media->parsed();
}

int MediaCommandLine::Run() const {
    // Options that were not given stay empty strings, which pass the check.
    for (const std::string* argument : {&m_reader, &m_slot, &m_id, &m_type}) {
        if (!IsValidUtf8(*argument))
            return Usage("an argument is not valid UTF-8");
    }
    if (m_insert->parsed())
        return Insert();
    if (m_remove->parsed())
        return Remove();
    // Because exactly one subcommand is required, a parse with neither insert nor remove means
    // list.
    return List();
}

int MediaCommandLine::Insert() const {
    Reader reader{};
    DWORD slot = 0;
    if (const int usage = ReaderAndSlot(m_reader, m_slot, reader, slot); usage != 0)
        return usage;
    plat::media::MediumId id{};
    if (!plat::media::ParseMediumId(m_id, id))
        return Usage("--id takes exactly 64 hexadecimal digits (32 bytes)");
    // A USB medium always gets the fixed USB type; an IC card gets the default type unless --type
    // is given.
    DWORD type = reader == Reader::Usb ? plat::media::kUsbMediumType : plat::media::kDefaultIcCardType;
    // --type on a USB medium is refused rather than ignored.
    if (!m_type.empty()) {
        if (reader == Reader::Usb)
            return Usage("--type is for IC cards; USB media have one type");
        if (!ParseNumber(m_type, plat::media::kMaxIcCardType, type))
            return Usage("--type takes a number from 0 to 65534");
    }
    // The same label is used in the failure message and in the success line, e.g. "usb 3" or "ic".
    const std::string where = reader == Reader::Usb ? "usb " + std::to_string(slot) : "ic";
    // On failure the platform error comes from GetLastError, e.g. a full reader prints "the reader
    // already holds a medium" and exits 1.
    if (!plat::media::InsertMedium(reader, slot, id, type))
        return Failed("media insert " + where, plat::GetLastError());
    std::printf("%s: medium %s inserted (type %u)\n", where.c_str(), plat::media::MediumIdText(id).c_str(),
                type);
    return 0;
}

int MediaCommandLine::Remove() const {
    Reader reader{};
    DWORD slot = 0;
    if (const int usage = ReaderAndSlot(m_reader, m_slot, reader, slot); usage != 0)
        return usage;
    const std::string where = reader == Reader::Usb ? "usb " + std::to_string(slot) : "ic";
    // RemoveMedium fills this with the medium that was taken out, so its id can be printed.
    plat::media::MediumInfo removed;
    if (!plat::media::RemoveMedium(reader, slot, removed))
        return Failed("media remove " + where, plat::GetLastError());
    std::printf("%s: medium %s removed\n", where.c_str(), plat::media::MediumIdText(removed.id).c_str());
    return 0;
}

int MediaCommandLine::List() const {
    std::vector<plat::media::MediumInfo> media;
    if (!plat::media::ListMedia(media))
        return Failed("media list", plat::GetLastError());
    // Plain output is one line per medium: place, id, type and how long it has been present in ms.
    if (!m_json) {
        for (const auto& medium : media) {
            const std::string where =
                medium.reader == Reader::Usb ? "usb " + std::to_string(medium.slot) : "ic";
            std::printf("%s %s type %u present %llu ms\n", where.c_str(),
                        plat::media::MediumIdText(medium.id).c_str(), medium.type,
                        static_cast<unsigned long long>(medium.presentMs));
        }
        return 0;
    }
    // The comma goes before every element except the first, and each element is on its own line.
    // An empty list prints "[]", and a non-empty list puts a newline before "]".
    std::printf("[");
    bool first = true;
    for (const auto& medium : media) {
        std::printf("%s\n {\"reader\":\"%s\",\"slot\":%u,\"id\":\"%s\",\"type\":%u,\"presentMs\":%llu}",
                    first ? "" : ",", ReaderName(medium.reader).c_str(), medium.slot,
                    plat::media::MediumIdText(medium.id).c_str(), medium.type,
                    static_cast<unsigned long long>(medium.presentMs));
        first = false;
    }
    std::printf("%s]\n", media.empty() ? "" : "\n");
    return 0;
}

} // namespace zevahost
