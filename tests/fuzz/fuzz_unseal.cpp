// Unsealing bytes from outside (files of the data store, sealed registry
// values): any input must end in one of the library's error codes or in plain
// bytes of the right length, never in a crash, and whatever does open must seal
// and open again to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Maker/VroZeCrypt.h"
#include "Platform/Fs.h"

#include "FuzzMachineRoot.h"

namespace {

using zevafuzz::Require;

// The key of the seed corpus: zeseal --key-hex 5a5a...5a (32 bytes of 0x5a).
const std::vector<BYTE> kKey(ZE_KEY_SIZE, 0x5a);
constexpr char16_t kInputFile[] = u"C:\\fuzz\\input.zea";
constexpr char16_t kResealFile[] = u"C:\\fuzz\\reseal.zea";
constexpr std::size_t kMaxInput = 1 << 20;
constexpr DWORD kFileOverhead = 40; // header and synthetic IV of a sealed file

// A machine root of this run's own (see FuzzMachineRoot.h).
__attribute__((constructor(101))) void MakeMachineRoot() {
    zevafuzz::MakeMachineRoot("unseal");
    std::filesystem::create_directories(std::string(zevafuzz::g_machineRoot) + "/drive_c/fuzz");
}

bool IsLibraryError(int err) {
    switch (err) {
    case ZE_ERR_PARAM:
    case ZE_ERR_BUFFER:
    case ZE_ERR_IO:
    case ZE_ERR_CRYPTO:
    case ZE_ERR_FORMAT:
    case ZE_ERR_DATA_KEY:
    case ZE_ERR_FILE_KEY:
        return true;
    default:
        return false;
    }
}

void FuzzBuffer(const std::uint8_t* data, DWORD size) {
    std::vector<BYTE> plain(size + ZE_BLOCK_SIZE);
    DWORD length = static_cast<DWORD>(plain.size());
    int err = 0;
    if (ZEUnsealData(kKey.data(), data, size, plain.data(), &length, &err) != 0) {
        Require(IsLibraryError(err) && err != ZE_ERR_FILE_KEY && err != ZE_ERR_IO);
        Require(size >= ZE_BLOCK_SIZE || err == ZE_ERR_PARAM);
        return;
    }
    // Sealing a buffer is deterministic, so what opened seals back to the input.
    Require(err == ZE_OK && length + ZE_BLOCK_SIZE == size);
    std::vector<BYTE> again(size);
    DWORD againLength = size;
    Require(ZESealData(kKey.data(), plain.data(), length, again.data(), &againLength, &err) == 0);
    Require(againLength == size && std::equal(again.begin(), again.end(), data));
}

void FuzzFile(const std::uint8_t* data, DWORD size) {
    {
        std::ofstream out(plat::fs::MapPath(kInputFile), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), size);
        Require(out.good());
    }
    std::vector<BYTE> plain(size + ZE_BLOCK_SIZE);
    DWORD length = static_cast<DWORD>(plain.size());
    int err = 0;
    if (ZEUnseal(kKey.data(), kInputFile, plain.data(), &length, &err) != 0) {
        Require(IsLibraryError(err) && err != ZE_ERR_DATA_KEY);
    } else {
        Require(err == ZE_OK && length + kFileOverhead == size);
        plain.resize(length);
        Require(ZESeal(kKey.data(), plain.data(), length, kResealFile, &err) == 0);
        std::vector<BYTE> back(length + 1);
        DWORD backLength = static_cast<DWORD>(back.size());
        Require(ZEUnseal(kKey.data(), kResealFile, back.data(), &backLength, &err) == 0);
        back.resize(backLength);
        Require(back == plain);
    }

    // The text wrapper on the same file.
    std::u16string text;
    const DWORD result = g_ZevaUtil.CZEUnseal(kKey.data(), kInputFile, text);
    Require(result == ZEVA_SEAL_OK || result == ZEVA_SEAL_FAILED || result == ZEVA_SEAL_WRONG_KEY);
    Require(result == ZEVA_SEAL_OK || text.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return 0;
    FuzzBuffer(data, static_cast<DWORD>(size));
    FuzzFile(data, static_cast<DWORD>(size));
    return 0;
}
