// Sealed buffers, sealed files and digests of the crypto library.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Maker/VroZeCrypt.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "support/MachineRoot.h"

namespace {

using Bytes = std::vector<BYTE>;

// The two keys differ only in their first and last bytes, so the wrong-key tests show that a
// one-bit change in the key is enough to fail.
const BYTE kKey[ZE_KEY_SIZE] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba,
                                0xcb, 0xdc, 0xed, 0xfe, 0x0f, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                                0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};
const BYTE kOtherKey[ZE_KEY_SIZE] = {0x11, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba,
                                     0xcb, 0xdc, 0xed, 0xfe, 0x0f, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                                     0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf1};
constexpr DWORD kFileOverhead = 40; // header 24 + synthetic IV 16

// Byte i is (i * 131 + 7) mod 256, giving 7, 138, 13 for i = 0, 1, 2. That is varied but
// repeatable, so a sealed buffer can be compared across runs.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>((i * 131 + 7) & 0xFF);
    return bytes;
}

Bytes SealData(const BYTE* key, const Bytes& plain) {
    // The output buffer is sized exactly, so the length check below also shows the library needs
    // no slack.
    Bytes sealed(plain.size() + ZE_BLOCK_SIZE);
    DWORD length = static_cast<DWORD>(sealed.size());
    int err = -1;
    EXPECT_EQ(ZESealData(key, plain.data(), static_cast<DWORD>(plain.size()), sealed.data(), &length, &err),
              0);
    EXPECT_EQ(err, ZE_OK);
    EXPECT_EQ(length, plain.size() + ZE_BLOCK_SIZE);
    return sealed;
}

// Unseals into a buffer of exactly the plain size; returns the library's error code.
int UnsealData(const BYTE* key, const Bytes& sealed, Bytes& plain) {
    // The 0xEE fill makes any byte the library writes visible. Input shorter than 16 bytes gets an
    // empty buffer instead of an underflowed size.
    plain.assign(sealed.size() >= ZE_BLOCK_SIZE ? sealed.size() - ZE_BLOCK_SIZE : 0, 0xEE);
    DWORD length = static_cast<DWORD>(plain.size());
    int err = -1;
    const int rc =
        ZEUnsealData(key, sealed.data(), static_cast<DWORD>(sealed.size()), plain.data(), &length, &err);
    // The return code and the error out must agree: 0 exactly when the error is ZE_OK.
    EXPECT_EQ(rc == 0, err == ZE_OK);
    if (rc == 0) {
        EXPECT_EQ(length, plain.size());
    }
    return err;
}

TEST(SealDataTest, RoundTripsAndIsExactlySixteenBytesLonger) {
    // The sizes straddle the 16-byte block boundary and include a buffer of more than 3 MiB.
    for (std::size_t size : {0, 1, 15, 16, 17, 4096, 3 * 1024 * 1024 + 5}) {
        SCOPED_TRACE(size);
        const Bytes plain = Pattern(size);
        const Bytes sealed = SealData(kKey, plain);
        Bytes back;
        EXPECT_EQ(UnsealData(kKey, sealed, back), ZE_OK);
        EXPECT_EQ(back, plain);
        // Sealing a buffer takes no random nonce, so the same key and input always give the same
        // output; sealing a file does not.
        EXPECT_EQ(SealData(kKey, plain), sealed) << "sealing a buffer is deterministic";
        if (size > 0) {
            // Past the leading 16-byte IV, the ciphertext must differ from the plaintext.
            EXPECT_NE(Bytes(sealed.begin() + ZE_BLOCK_SIZE, sealed.end()), plain);
        }
    }
}

// Interoperability: a sealed buffer is the standard AES-SIV output, IV first.
TEST(SealDataTest, IsStandardAesSivOutput) {
    const Bytes plain = Pattern(100);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
    ASSERT_NE(cipher, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes expected(plain.size() + ZE_BLOCK_SIZE);
    int written = 0;
    // No IV is passed, because SIV derives it from the key and the data.
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr), 1);
    ASSERT_EQ(
        EVP_EncryptUpdate(ctx, expected.data() + 16, &written, plain.data(), static_cast<int>(plain.size())),
        1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, expected.data() + 16 + written, &written), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, expected.data()), 1);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(SealData(kKey, plain), expected);
}

TEST(SealDataTest, WrongKeyOrAlteredBytesFailWithDataKeyError) {
    for (std::size_t size : {0, 1, 40}) {
        SCOPED_TRACE(size);
        const Bytes sealed = SealData(kKey, Pattern(size));
        Bytes back;
        EXPECT_EQ(UnsealData(kOtherKey, sealed, back), ZE_ERR_DATA_KEY);
        EXPECT_EQ(plat::GetLastError(), 13u);
        // Flipping the first and 16th bytes hits the IV, and the last byte hits the ciphertext.
        // For size 0, the last byte is byte 15 itself.
        for (std::size_t pos : {std::size_t{0}, std::size_t{15}, sealed.size() - 1}) {
            Bytes altered = sealed;
            altered[pos] ^= 0x01;
            EXPECT_EQ(UnsealData(kKey, altered, back), ZE_ERR_DATA_KEY) << "byte " << pos;
            // After a failed unseal the buffer may hold only the fill or zeros: no decrypted byte
            // is handed out.
            EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](BYTE b) { return b == 0xEE || b == 0; }))
                << "no plain bytes are handed out";
        }
    }
}

// A sealed buffer cut back to 16 bytes must not pass for the seal of nothing.
TEST(SealDataTest, TruncatedBufferDoesNotOpenAsEmpty) {
    Bytes sealed = SealData(kKey, Pattern(1));
    // What remains is the 16-byte IV of a one-byte seal. That is the right length for sealing
    // nothing, but the IV was made for one byte, so opening it must fail as a key error.
    sealed.resize(ZE_BLOCK_SIZE);
    Bytes back;
    EXPECT_EQ(UnsealData(kKey, sealed, back), ZE_ERR_DATA_KEY);
}

TEST(SealDataTest, SmallOutputBufferReportsTheSizeNeeded) {
    const Bytes plain = Pattern(20);
    Bytes out(plain.size() + ZE_BLOCK_SIZE - 1);
    DWORD length = static_cast<DWORD>(out.size());
    int err = 0;
    EXPECT_EQ(ZESealData(kKey, plain.data(), 20, out.data(), &length, &err), -1);
    EXPECT_EQ(err, ZE_ERR_BUFFER);
    // 36 = 20 plain bytes + 16, reported back through length so the caller can size the next try.
    EXPECT_EQ(length, 36u);
    EXPECT_EQ(plat::GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    const Bytes sealed = SealData(kKey, plain);
    length = 19;
    EXPECT_EQ(ZEUnsealData(kKey, sealed.data(), 36, out.data(), &length, &err), -1);
    EXPECT_EQ(err, ZE_ERR_BUFFER);
    // 20 = 36 sealed bytes - 16, the plain size, reported when 19 bytes of room is too little.
    EXPECT_EQ(length, 20u);
}

TEST(SealDataTest, BadArgumentsAreParameterErrors) {
    const Bytes plain = Pattern(32);
    const Bytes sealed = SealData(kKey, plain);
    Bytes out(64);
    DWORD length = 64;
    int err = 0;
    const auto check = [&](int rc, const char* what) {
        EXPECT_EQ(rc, -1) << what;
        EXPECT_EQ(err, ZE_ERR_PARAM) << what;
        EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER) << what;
        err = 0;
        length = 64;
    };
    check(ZESealData(nullptr, plain.data(), 32, out.data(), &length, &err), "seal: no key");
    check(ZESealData(kKey, nullptr, 32, out.data(), &length, &err), "seal: no input");
    check(ZESealData(kKey, plain.data(), 32, nullptr, &length, &err), "seal: no output");
    check(ZESealData(kKey, plain.data(), 32, out.data(), nullptr, &err), "seal: no length");
    // The input and output ranges overlap by 24 bytes (out[8..31]), which is refused as a
    // parameter.
    check(ZESealData(kKey, out.data(), 32, out.data() + 8, &length, &err), "seal: overlapping buffers");
    check(ZEUnsealData(nullptr, sealed.data(), 48, out.data(), &length, &err), "unseal: no key");
    check(ZEUnsealData(kKey, nullptr, 48, out.data(), &length, &err), "unseal: no input");
    check(ZEUnsealData(kKey, sealed.data(), 48, nullptr, &length, &err), "unseal: no output");
    check(ZEUnsealData(kKey, sealed.data(), 48, out.data(), nullptr, &err), "unseal: no length");
    // Input shorter than the IV is a parameter error, while exactly 16 mismatched bytes above is a
    // key error.
    check(ZEUnsealData(kKey, sealed.data(), 15, out.data(), &length, &err), "unseal: shorter than 16");

    plat::SetLastError(0);
    // Here only the error pointer is null, and the call still fails and sets the last error
    // instead of writing through it.
    EXPECT_EQ(ZESealData(kKey, plain.data(), 32, out.data(), &length, nullptr), -1);
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER) << "no error out still fails cleanly";
}

// Each test gets its own machine root, where C:\data maps to drive_c/data. Injected file failures
// are cleared at both ends so they cannot leak between tests.
class SealFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::fs::ClearFaults();
        std::filesystem::create_directories(root.File("drive_c/data"));
    }
    void TearDown() override { plat::fs::ClearFaults(); }

    int Seal(const Bytes& plain, const BYTE* key = kKey) {
        int err = -1;
        const int rc = ZESeal(key, plain.data(), static_cast<DWORD>(plain.size()), file.c_str(), &err);
        EXPECT_EQ(rc == 0, err == ZE_OK);
        return err;
    }
    // The output is trimmed to the reported length on success and emptied on failure, so a failed
    // unseal never looks like data.
    int Unseal(Bytes& plain, const BYTE* key = kKey, DWORD capacity = 0x100000) {
        plain.assign(capacity, 0);
        DWORD length = capacity;
        int err = -1;
        const int rc = ZEUnseal(key, file.c_str(), plain.data(), &length, &err);
        EXPECT_EQ(rc == 0, err == ZE_OK);
        plain.resize(rc == 0 ? length : 0);
        return err;
    }
    std::string Raw() { return zevatest::ReadTextFile(root.File("drive_c/data/sealed.zea")); }
    void SetRaw(const std::string& bytes) {
        zevatest::WriteTextFile(root.File("drive_c/data/sealed.zea"), bytes);
    }

    zevatest::MachineRoot root;
    const std::u16string file = u"C:\\data\\sealed.zea";
};

TEST_F(SealFileTest, RoundTripsThroughTheMachinesFiles) {
    for (std::size_t size : {0, 1, 100000}) {
        SCOPED_TRACE(size);
        const Bytes plain = Pattern(size);
        ASSERT_EQ(Seal(plain), ZE_OK);
        const std::string raw = Raw();
        // Each file is its plaintext plus 40 bytes, so sealing nothing still writes a 40-byte
        // file.
        EXPECT_EQ(raw.size(), size + kFileOverhead);
        EXPECT_EQ(raw.substr(0, 5), std::string("ZESF\x01", 5));
        Bytes back;
        EXPECT_EQ(Unseal(back), ZE_OK);
        EXPECT_EQ(back, plain);
    }
}

// Sealing a file takes a fresh nonce each time, so two seals of the same data differ, unlike
// sealed buffers.
TEST_F(SealFileTest, EachFileGetsAFreshNonce) {
    ASSERT_EQ(Seal(Pattern(64)), ZE_OK);
    const std::string first = Raw();
    ASSERT_EQ(Seal(Pattern(64)), ZE_OK);
    EXPECT_NE(Raw(), first);
}

TEST_F(SealFileTest, WrongKeyOrAlteredFileFailsWithFileKeyError) {
    for (std::size_t size : {0, 30}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(Seal(Pattern(size)), ZE_OK);
        const std::string good = Raw();
        Bytes back;
        EXPECT_EQ(Unseal(back, kOtherKey), ZE_ERR_FILE_KEY);
        // reserved byte, nonce, synthetic IV, last byte
        for (std::size_t pos : {std::size_t{6}, std::size_t{12}, std::size_t{30}, good.size() - 1}) {
            std::string altered = good;
            altered[pos] = static_cast<char>(altered[pos] ^ 0x40);
            SetRaw(altered);
            EXPECT_EQ(Unseal(back), ZE_ERR_FILE_KEY) << "byte " << pos;
            EXPECT_EQ(plat::GetLastError(), 13u);
        }
    }
}

// These are refused as format errors before any key check: a wrong magic, a version other than 1,
// a file too short, plain text and an empty file.
TEST_F(SealFileTest, ForeignOrShortFilesAreFormatErrors) {
    ASSERT_EQ(Seal(Pattern(10)), ZE_OK);
    const std::string good = Raw();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bad magic", "ZESX" + good.substr(4)},
        {"unknown version", good.substr(0, 4) + '\x02' + good.substr(5)},
        {"one byte short of the smallest file", good.substr(0, kFileOverhead - 1)},
        {"plain text", "<policy>not sealed</policy>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SetRaw(c.bytes);
        Bytes back;
        EXPECT_EQ(Unseal(back), ZE_ERR_FORMAT) << c.name;
    }
}

TEST_F(SealFileTest, SmallOutputBufferReportsThePlainLength) {
    ASSERT_EQ(Seal(Pattern(100)), ZE_OK);
    Bytes out(99);
    DWORD length = 99;
    int err = 0;
    EXPECT_EQ(ZEUnseal(kKey, file.c_str(), out.data(), &length, &err), -1);
    EXPECT_EQ(err, ZE_ERR_BUFFER);
    // The plain length, not the file size, is reported back, so the caller can size the buffer in
    // one more try.
    EXPECT_EQ(length, 100u);
}

// Nothing was sealed in this fresh root, so the file does not exist.
TEST_F(SealFileTest, MissingFileIsAnIoErrorWithTheLastErrorSet) {
    Bytes back;
    EXPECT_EQ(Unseal(back), ZE_ERR_IO);
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SealFileTest, FailedWriteIsAnIoErrorAndLeavesTheOldFile) {
    ASSERT_EQ(Seal(Pattern(8)), ZE_OK);
    const std::string before = Raw();
    // Only the next write fails. The seal must report that error, and the earlier file must keep
    // its contents.
    plat::fs::FailNext(plat::fs::Fault::Write, ERROR_WRITE_FAULT);
    EXPECT_EQ(Seal(Pattern(9)), ZE_ERR_IO);
    EXPECT_EQ(plat::GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_EQ(Raw(), before);
}

TEST_F(SealFileTest, BadArgumentsAreParameterErrors) {
    const Bytes plain = Pattern(4);
    Bytes out(16);
    DWORD length = 16;
    int err = 0;
    EXPECT_EQ(ZESeal(nullptr, plain.data(), 4, file.c_str(), &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    EXPECT_EQ(ZESeal(kKey, nullptr, 4, file.c_str(), &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    EXPECT_EQ(ZESeal(kKey, plain.data(), 4, nullptr, &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    EXPECT_EQ(ZEUnseal(kKey, nullptr, out.data(), &length, &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    EXPECT_EQ(ZEUnseal(kKey, file.c_str(), out.data(), nullptr, &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    // None of the refused calls created the file.
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/data/sealed.zea")));

    ASSERT_EQ(Seal(plain), ZE_OK);
    // A null output buffer is refused even when the file exists and opens.
    EXPECT_EQ(ZEUnseal(kKey, file.c_str(), nullptr, &length, &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
}

// Two lowercase hex digits per byte, to match the digests written in the cases.
std::string Hex(const BYTE* bytes, std::size_t size) {
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

// Covers empty input, a short input and a million bytes, the last crossing many 64-byte blocks.
TEST(HashTest, IsSha256) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        BYTE digest[ZE_HASH_SIZE] = {};
        int err = -1;
        EXPECT_EQ(ZEHash(reinterpret_cast<const BYTE*>(c.input.data()), static_cast<DWORD>(c.input.size()),
                         digest, &err),
                  0);
        EXPECT_EQ(err, ZE_OK);
        EXPECT_EQ(Hex(digest, sizeof digest), c.digest);
    }
}

TEST(HashTest, BadArgumentsAreParameterErrors) {
    BYTE digest[ZE_HASH_SIZE];
    int err = 0;
    EXPECT_EQ(ZEHash(nullptr, 3, digest, &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    EXPECT_EQ(ZEHash(reinterpret_cast<const BYTE*>("abc"), 3, nullptr, &err), -1);
    EXPECT_EQ(err, ZE_ERR_PARAM);
    // A null pointer with length 0 is accepted, so an empty input needs no buffer.
    EXPECT_EQ(ZEHash(nullptr, 0, digest, &err), 0) << "nothing at all has a digest";
}

} // namespace
