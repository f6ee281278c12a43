// The serialization the credential provider builds from the tile's three texts
// (domain, user name, password: whatever the logon screen's fields held) and
// that the logon screen hands on: any texts give either a refusal or a block
// that reads back, with the logon screen's reader, as exactly those texts.
//
// Input: one byte (bit 0: unlock or interactive record; bits 1-7: how many
// times the password text repeats, so texts beyond a counted string's 65,535
// bytes are reached), then UTF-16LE text split into the three at the first two
// zero units.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/CredUi.h"
#include "Platform/Lsa.h"
#include "helpers.h"

namespace {

constexpr std::size_t kMaxInput = 65536;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    const bool unlock = (data[0] & 1) != 0;
    const int repeat = 1 + (data[0] >> 1) * 64;
    std::u16string texts[3];
    int which = 0;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0 && which < 2)
            ++which;
        else if (unit != 0)
            texts[which].push_back(unit);
    }
    std::u16string password;
    for (int i = 0; i < repeat && password.size() < 70000; ++i)
        password += texts[2];
    texts[2] = password;

    plat::lsa::KERB_INTERACTIVE_UNLOCK_LOGON kiul{};
    kiul.Logon.MessageType = unlock ? plat::lsa::KerbWorkstationUnlockLogon : plat::lsa::KerbInteractiveLogon;
    HRESULT hr = UnicodeStringInitWithString(texts[0].data(), &kiul.Logon.LogonDomainName);
    if (SUCCEEDED(hr))
        hr = UnicodeStringInitWithString(texts[1].data(), &kiul.Logon.UserName);
    if (SUCCEEDED(hr))
        hr = UnicodeStringInitWithString(texts[2].data(), &kiul.Logon.Password);
    if (FAILED(hr)) {
        // Only a text too long for a counted string is refused.
        Require(texts[0].size() * 2 > 0xFFFF || texts[1].size() * 2 > 0xFFFF || texts[2].size() * 2 > 0xFFFF);
        return 0;
    }
    BYTE* block = nullptr;
    DWORD cb = 0;
    hr = unlock ? KerbUnlockLogonPack(kiul, &block, &cb) : KerbInteractiveLogonPack(kiul.Logon, &block, &cb);
    Require(SUCCEEDED(hr) && block != nullptr);
    plat::lsa::UnpackedLogon logon;
    Require(plat::lsa::UnpackUnlockLogon(block, cb, logon));
    Require(logon.messageType == static_cast<DWORD>(kiul.Logon.MessageType));
    Require(logon.domain == texts[0] && logon.user == texts[1] && logon.password == texts[2]);
    std::memset(block, 0, cb);
    plat::credui::CoTaskMemFree(block);
    return 0;
}
