// The machine's media readers: 26 USB slots (0 to 25) and one IC-card reader,
// kept by the host daemon in host.db, so that they keep their media across a
// restart of the daemon and every process of the machine sees the same
// readers. Each reader is empty or holds one medium: a 32-byte identifier and
// a type (USB media all have kUsbMediumType; an IC card has the type it was
// inserted with, kDefaultIcCardType unless told otherwise).
//
// Inserting and removing are the machine's own actions (what a person does at
// the PC: `zevahost media insert|remove`); the media library reads the readers
// with ListMedia. Every call needs the daemon (RPC_S_INVALID_BINDING without
// it). Functions return false with the last error set on failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::media {

constexpr DWORD kUsbSlotCount = 26;
constexpr std::size_t kMediumIdSize = 32;
constexpr DWORD kUsbMediumType = 2;
constexpr DWORD kDefaultIcCardType = 1;
// IC-card types are 16-bit; 0xFFFF is kept for "any type" in the media record.
constexpr DWORD kMaxIcCardType = 0xFFFE;

// A reader that already holds a medium refuses another one.
constexpr DWORD ERROR_MEDIUM_PRESENT = ERROR_ALREADY_EXISTS;
// Removing from an empty reader.
constexpr DWORD ERROR_NO_MEDIA_IN_DRIVE = 1112;

enum class Reader : std::uint32_t { Usb = 0, IcCard = 1 };

using MediumId = std::array<BYTE, kMediumIdSize>;

struct MediumInfo {
    Reader reader = Reader::Usb;
    DWORD slot = 0; // 0 to 25 for USB, 0 for the IC-card reader
    MediumId id{};
    DWORD type = 0;
    // How long the medium has been in its reader, in real milliseconds (not
    // scaled by the time scale; the machine's clock offset does not apply).
    ULONGLONG presentMs = 0;
};

// The slot number is checked against the reader (USB 0 to 25, IC card 0);
// the IC-card type against kMaxIcCardType; both give ERROR_INVALID_PARAMETER.
bool IsValidSlot(Reader reader, DWORD slot);
bool InsertMedium(Reader reader, DWORD slot, const MediumId& id, DWORD type);
bool RemoveMedium(Reader reader, DWORD slot, MediumInfo& removed);
// The present media, USB slots in order, then the IC card.
bool ListMedia(std::vector<MediumInfo>& media);

// A medium identifier from exactly 64 hexadecimal digits (either case).
bool ParseMediumId(std::string_view hex, MediumId& id);
std::string MediumIdText(const MediumId& id); // 64 lower-case hex digits

} // namespace plat::media
