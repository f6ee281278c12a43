// The seal sequence, the unseal rules and the buffer wrappers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "support/MachineRoot.h"

namespace {

const BYTE kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const BYTE kOtherKey[32] = {9};

// Messages passed to RecordCallback by the seal code; SetUp empties it before each test.
std::vector<std::u16string> g_records;
// Every report in these tests carries function and sub numbers 0, so only the message is kept.
void RecordCallback(int funcNo, int subNo, LPCWSTR message) {
    EXPECT_EQ(funcNo, 0);
    EXPECT_EQ(subNo, 0);
    g_records.emplace_back(message);
}

class SealTest : public ::testing::Test {
protected:
    // Faults queued by plat::fs::FailNext are cleared before and after each test so that a pending
    // fault cannot hit another test's calls; the data folder must exist before a seal writes its
    // temporary file there.
    void SetUp() override {
        g_records.clear();
        plat::fs::ClearFaults();
        std::filesystem::create_directories(root.File("drive_c/data"));
    }
    void TearDown() override { plat::fs::ClearFaults(); }

    // Unseals with the test key and fails the test unless the result is ZEVA_SEAL_OK.
    std::u16string Unsealed(const std::u16string& file) {
        std::u16string text;
        EXPECT_EQ(g_ZevaUtil.CZEUnseal(kKey, file, text), ZEVA_SEAL_OK);
        return text;
    }
    bool Exists(const std::u16string& file) { return plat::fs::FileExists(file); }

    zevatest::MachineRoot root;
    // The test reaches this same file as drive_c/data/userinfo under the root; the seal writes
    // temp first and then moves it over target.
    const std::u16string target = u"C:\\data\\userinfo";
    const std::u16string temp = u"C:\\data\\userinfo.tmp";
};

TEST_F(SealTest, SealsUtf8TextAndReadsItBack) {
    const std::u16string text = u"user1,\u30D1\u30B9\r\nuser2,x";
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, text, target, RecordCallback), ZEVA_SEAL_OK);
    EXPECT_EQ(Unsealed(target), text);
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(g_records.empty());
}

// A leftover temp file does not stop the seal, and no temp file remains afterwards.
TEST_F(SealTest, StaleTemporaryFileIsRemovedFirst) {
    zevatest::WriteTextFile(root.File("drive_c/data/userinfo.tmp"), "left over from a crash");
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, u"abc", target, RecordCallback), ZEVA_SEAL_OK);
    EXPECT_EQ(Unsealed(target), u"abc");
    EXPECT_FALSE(Exists(temp));
}

// A write fault on the temp file gives one report at Location 1 whose ErrorDetailCode is the
// injected ERROR_WRITE_FAULT, 29, and the earlier sealed target stays readable.
TEST_F(SealTest, FailedSealReportsLocation1AndKeepsTarget) {
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, u"old", target, nullptr), ZEVA_SEAL_OK);
    plat::fs::FailNext(plat::fs::Fault::Write, ERROR_WRITE_FAULT);
    EXPECT_EQ(g_ZevaUtil.CZESeal(kKey, u"new", target, RecordCallback), ZEVA_SEAL_FAILED);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].rfind(u"(Location=1, ErrorCode=", 0), 0u) << plat::text::ToUtf8(g_records[0]);
    EXPECT_NE(g_records[0].find(u"ErrorDetailCode=29, FileName=C:\\data\\userinfo.tmp)"), std::u16string::npos);
    EXPECT_EQ(Unsealed(target), u"old");
}

// Sealing an empty text fails at Location 2 with ErrorCode 0; the temp file is kept while the
// target still holds the earlier text.
TEST_F(SealTest, EmptyTextFailsVerificationAndLeavesTargetAndTemp) {
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, u"old", target, nullptr), ZEVA_SEAL_OK);
    EXPECT_EQ(g_ZevaUtil.CZESeal(kKey, u"", target, RecordCallback), ZEVA_SEAL_FAILED);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].rfind(u"(Location=2, ErrorCode=0, ErrorDetailCode=", 0), 0u);
    EXPECT_NE(g_records[0].find(u"FileName=C:\\data\\userinfo.tmp)"), std::u16string::npos);
    EXPECT_EQ(Unsealed(target), u"old");
    EXPECT_TRUE(Exists(temp)); // left for inspection
}

// When the move fails, the report at Location 3 carries ERROR_ACCESS_DENIED, 5, as its detail
// code, the temp file is deleted and the target is untouched.
TEST_F(SealTest, FailedMoveReportsLocation3AndDeletesTemp) {
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, u"old", target, nullptr), ZEVA_SEAL_OK);
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    EXPECT_EQ(g_ZevaUtil.CZESeal(kKey, u"new", target, RecordCallback), ZEVA_SEAL_FAILED);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0], u"(Location=3, ErrorCode=0, ErrorDetailCode=5, FileName=C:\\data\\userinfo.tmp)");
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(Unsealed(target), u"old");
}

// With no earlier target, a failed move followed by a failed delete gives two reports; the second,
// at Location 4, carries ERROR_SHARING_VIOLATION, 32, and the temp file stays behind.
TEST_F(SealTest, FailedMoveAndDeleteReportLocations3And4) {
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    plat::fs::FailNext(plat::fs::Fault::Delete, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(g_ZevaUtil.CZESeal(kKey, u"new", target, RecordCallback), ZEVA_SEAL_FAILED);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[1], u"(Location=4, ErrorCode=0, ErrorDetailCode=32, FileName=C:\\data\\userinfo.tmp)");
    EXPECT_TRUE(Exists(temp));
    EXPECT_FALSE(Exists(target));
}

TEST_F(SealTest, UnsealResults) {
    // Missing: 2, out text untouched.
    std::u16string text = u"untouched";
    EXPECT_EQ(g_ZevaUtil.CZEUnseal(kKey, u"C:\\data\\missing", text), ZEVA_SEAL_NOT_FOUND);
    EXPECT_EQ(text, u"untouched");

    // Zero length: an empty text, not an error.
    zevatest::WriteTextFile(root.File("drive_c/data/empty"), "");
    EXPECT_EQ(g_ZevaUtil.CZEUnseal(kKey, u"C:\\data\\empty", text), ZEVA_SEAL_OK);
    EXPECT_TRUE(text.empty());

    // Another key: 6.
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, u"secret", target, nullptr), ZEVA_SEAL_OK);
    EXPECT_EQ(g_ZevaUtil.CZEUnseal(kOtherKey, target, text), ZEVA_SEAL_WRONG_KEY);

    // Not a sealed file at all: a plain failure.
    zevatest::WriteTextFile(root.File("drive_c/data/plain"), "this was never sealed, just text");
    // A plain text file gives FAILED rather than WRONG_KEY, so the two codes tell a foreign file
    // apart from a sealed file opened with another key.
    EXPECT_EQ(g_ZevaUtil.CZEUnseal(kKey, u"C:\\data\\plain", text), ZEVA_SEAL_FAILED);
}

TEST_F(SealTest, AlteredSealedFileDoesNotOpen) {
    ASSERT_EQ(g_ZevaUtil.CZESeal(kKey, u"secret text", target, nullptr), ZEVA_SEAL_OK);
    std::string bytes = zevatest::ReadTextFile(root.File("drive_c/data/userinfo"));
    // Flipping the lowest bit of the file's last byte gives the same WRONG_KEY result as a wrong
    // key, so a changed sealed file is reported no differently.
    bytes[bytes.size() - 1] ^= 0x01;
    zevatest::WriteTextFile(root.File("drive_c/data/userinfo"), bytes);
    std::u16string text;
    EXPECT_EQ(g_ZevaUtil.CZEUnseal(kKey, target, text), ZEVA_SEAL_WRONG_KEY);
}

TEST(SealDataTest, BuffersRoundTripWithFixedOverhead) {
    const std::string plain = "a registry value";
    std::vector<BYTE> sealed;
    ASSERT_EQ(g_ZevaUtil.CZESealData(kKey, reinterpret_cast<const BYTE*>(plain.data()),
                                     static_cast<DWORD>(plain.size()), sealed),
              ZEVA_SEAL_OK);
    // Sealing adds exactly 16 bytes: the 16 plain bytes of "a registry value" become 32.
    EXPECT_EQ(sealed.size(), plain.size() + 16);

    std::vector<BYTE> opened;
    ASSERT_EQ(g_ZevaUtil.CZEUnsealData(kKey, sealed.data(), static_cast<DWORD>(sealed.size()), opened),
              ZEVA_SEAL_OK);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);

    // The same sealed bytes under kOtherKey are reported as WRONG_KEY, not as a plain failure.
    EXPECT_EQ(g_ZevaUtil.CZEUnsealData(kOtherKey, sealed.data(), static_cast<DWORD>(sealed.size()), opened),
              ZEVA_SEAL_WRONG_KEY);
    // Shorter than one block: refused before the library sees it.
    EXPECT_EQ(g_ZevaUtil.CZEUnsealData(kKey, sealed.data(), 15, opened), ZEVA_SEAL_FAILED);
    // An empty buffer seals to exactly one block.
    ASSERT_EQ(g_ZevaUtil.CZESealData(kKey, reinterpret_cast<const BYTE*>(plain.data()), 0, sealed), ZEVA_SEAL_OK);
    EXPECT_EQ(sealed.size(), 16u);
    // A 16-byte buffer passes the length check and opens to zero bytes.
    ASSERT_EQ(g_ZevaUtil.CZEUnsealData(kKey, sealed.data(), 16, opened), ZEVA_SEAL_OK);
    EXPECT_TRUE(opened.empty());
}

} // namespace
