// The credential provider's decoders of its registry values: the Base64 text of
// a sealed user name, the sealed logon information and a sealed password. Any
// value must give a refusal or a zero-terminated text inside the caller's
// buffer, never a crash or a write past it.
//
// Input: one selector byte, then the value. 0: "DefaultUserName" (the bytes as
// narrow text); 1: "CpData1" and "CpData2" (the bytes split in the middle);
// 2: a sealed password for PassWordEncDec. The machine's client key is 32 bytes
// of 0x5a, so the seed corpus holds values that open.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Common/ZevaBuiltinKey.h"
#include "Common/ZevaUtil.h"
#include "Platform/CredUi.h"
#include "Platform/Registry.h"
#include "ZevaProvider.h"

#include "FuzzMachineRoot.h"

namespace {

using zevafuzz::Require;

constexpr std::size_t kMaxInput = 8192;

// A machine root of this run's own (see FuzzMachineRoot.h).
__attribute__((constructor(101))) void MakeMachineRoot() {
    zevafuzz::MakeMachineRoot("provider");
}

// The provider the decoders belong to, and the machine's sealed client key.
ZevaProvider& Provider() {
    static ZevaProvider* provider = [] {
        BYTE builtin[32];
        BuildBuiltinKey(builtin);
        const std::vector<BYTE> clientKey(32, 0x5a);
        std::vector<BYTE> sealed;
        Require(g_ZevaUtil.CZESealData(builtin, clientKey.data(), 32, sealed) == ZEVA_SEAL_OK);
        plat::reg::Key common;
        Require(common.Create(plat::reg::Hive::LocalMachine, REG_CP_COMMON_KEY) == ERROR_SUCCESS);
        Require(common.SetBinary(u"ClientKey", sealed) == ERROR_SUCCESS);
        plat::reg::Key config;
        Require(config.Create(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY) == ERROR_SUCCESS);
        void* pv = nullptr;
        Require(ZevaProvider::CreateInstance(plat::credui::IID_ICredentialProvider, &pv) == S_OK);
        return static_cast<ZevaProvider*>(static_cast<plat::credui::ICredentialProvider*>(pv));
    }();
    return *provider;
}

// A zero within the capacity, and nothing written past it.
void RequireText(const WCHAR* buffer, DWORD capacity, const WCHAR* guard) {
    bool terminated = false;
    for (DWORD i = 0; i < capacity && !terminated; ++i)
        terminated = buffer[i] == 0;
    Require(terminated);
    for (int i = 0; i < 8; ++i)
        Require(guard[i] == 0x7777);
}

void FuzzName(const std::uint8_t* data, std::size_t size) {
    plat::reg::Key config;
    Require(config.Open(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY) == ERROR_SUCCESS);
    std::u16string text;
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char16_t>(data[i] ? data[i] : 1));
    Require(config.SetString(u"DefaultUserName", text) == ERROR_SUCCESS);
    struct {
        WCHAR name[16];
        WCHAR guard[8];
    } out;
    std::fill(std::begin(out.name), std::end(out.name), u'x');
    std::fill(std::begin(out.guard), std::end(out.guard), 0x7777);
    out.name[0] = 0;
    Provider().GetRegDefaultUserName(out.name, 16);
    RequireText(out.name, 16, out.guard);
}

void FuzzLogonInfo(const std::uint8_t* data, std::size_t size) {
    plat::reg::Key config;
    Require(config.Open(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY) == ERROR_SUCCESS);
    const std::size_t half = size / 2;
    Require(config.SetBinary(u"CpData1", std::vector<std::uint8_t>(data, data + half)) == ERROR_SUCCESS);
    Require(config.SetBinary(u"CpData2", std::vector<std::uint8_t>(data + half, data + size)) == ERROR_SUCCESS);
    struct {
        WCHAR user[8];
        WCHAR guard1[8];
        WCHAR domain[8];
        WCHAR guard2[8];
    } out;
    std::fill(std::begin(out.user), std::end(out.user), 0);
    std::fill(std::begin(out.domain), std::end(out.domain), 0);
    std::fill(std::begin(out.guard1), std::end(out.guard1), 0x7777);
    std::fill(std::begin(out.guard2), std::end(out.guard2), 0x7777);
    Provider().GetRegLogonInfo(out.user, 8, out.domain, 8);
    RequireText(out.user, 8, out.guard1);
    RequireText(out.domain, 8, out.guard2);
}

void FuzzPassword(const std::uint8_t* data, std::size_t size) {
    struct {
        BYTE plain[512];
        BYTE guard[32];
    } out;
    std::memset(&out, 0x77, sizeof out);
    DWORD length = static_cast<DWORD>(size);
    Require(Provider().PassWordEncDec(2, data, out.plain, sizeof out.plain, &length));
    Require(length <= sizeof out.plain);
    Require(length == 0 || length + 16 == size);
    for (BYTE b : out.guard)
        Require(b == 0x77);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    switch (data[0] % 3) {
    case 0:
        FuzzName(data + 1, size - 1);
        break;
    case 1:
        FuzzLogonInfo(data + 1, size - 1);
        break;
    default:
        FuzzPassword(data + 1, size - 1);
        break;
    }
    return 0;
}
