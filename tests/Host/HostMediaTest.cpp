// The media readers: `zevahost media` and plat::media against the daemon,
// including command lines that must be refused without touching the readers.
#include "HostTestMachine.h"
#include "Platform/LastError.h"
#include "Platform/Media.h"

using zevatest::HostTestMachine;
using zevatest::ProgramResult;
using namespace plat::media;

namespace {

// Two medium ids of 64 hex digits each; kIdB is in upper case so the tests can check that ids come
// back from the daemon in lower case.
const std::string kIdA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kIdB = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";

// Fixture whose Media helper puts "media" in front of each argument list before running the host
// program, so each test names only the subcommand and its arguments.
class MediaTest : public HostTestMachine {
protected:
    ProgramResult Media(std::vector<std::string> args) {
        args.insert(args.begin(), "media");
        return Host(args);
    }
    // Runs "media list" and returns its standard output; a nonzero status fails the test and shows
    // the error text.
    std::string List() {
        const ProgramResult result = Media({"list"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
};

// Media go into USB slots 25 and 0 and into the IC reader, and are then listed, restarted, removed
// and listed again.
TEST_F(MediaTest, InsertListRemoveAndTheMediaOutliveADaemonRestart) {
    Boot();
    EXPECT_EQ(Media({"insert", "usb", "25", "--id", kIdA}).exitCode, 0);
    EXPECT_EQ(Media({"insert", "usb", "0", "--id", kIdB}).exitCode, 0);
    EXPECT_EQ(Media({"insert", "ic", "--id", kIdB, "--type", "0x1f"}).exitCode, 0);

    std::vector<MediumInfo> media;
    ASSERT_TRUE(ListMedia(media));
    // The slot 0 medium comes first although it went in second, so the listing is ordered by
    // reader and slot, not by insertion.
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(media[0].reader, Reader::Usb);
    EXPECT_EQ(media[0].slot, 0u);
    EXPECT_EQ(MediumIdText(media[0].id), "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
    // USB media take kUsbMediumType, because --type is refused for USB readers.
    EXPECT_EQ(media[0].type, kUsbMediumType);
    EXPECT_EQ(media[1].slot, 25u);
    EXPECT_EQ(MediumIdText(media[1].id), kIdA);
    EXPECT_EQ(media[2].reader, Reader::IcCard);
    EXPECT_EQ(media[2].type, 0x1Fu);

    // The same medium id may sit in two readers; the readers are independent.
    const ProgramResult json = Media({"list", "--json"});
    // The JSON fields appear in this order with the id in lower case; the trailing comma leaves
    // the later fields unchecked.
    EXPECT_NE(json.out.find("{\"reader\":\"usb\",\"slot\":25,\"id\":\"" + kIdA + "\",\"type\":2,"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"reader\":\"ic\",\"slot\":0,"), std::string::npos) << json.out;

    // After the daemon is shut down and booted again, all three media must still be listed.
    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    Boot();
    ASSERT_TRUE(ListMedia(media));
    EXPECT_EQ(media.size(), 3u);

    // Removing a medium prints the id of the medium that was taken out.
    const ProgramResult removed = Media({"remove", "usb", "25"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_NE(removed.out.find(kIdA), std::string::npos);
    // The IC reader has no slot, so remove takes only the reader name.
    EXPECT_EQ(Media({"remove", "ic"}).exitCode, 0);
    // Only the slot 0 USB medium is left, so the plain listing must start with its line.
    EXPECT_EQ(List().find("usb 0 fedcba"), 0u) << List();
    ASSERT_TRUE(ListMedia(media));
    EXPECT_EQ(media.size(), 1u);
}

TEST_F(MediaTest, AFullOrEmptyReaderRefusesWithStatusOne) {
    Boot();
    // Exit status 1 marks a refusal at run time; the next test uses status 2 for bad command
    // lines.
    ASSERT_EQ(Media({"insert", "ic", "--id", kIdA}).exitCode, 0);
    const ProgramResult full = Media({"insert", "ic", "--id", kIdB});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("already holds a medium"), std::string::npos) << full.err;
    const ProgramResult empty = Media({"remove", "usb", "4"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("empty"), std::string::npos) << empty.err;

    std::vector<MediumInfo> media;
    ASSERT_TRUE(ListMedia(media));
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(MediumIdText(media[0].id), kIdA); // the first card stayed
    // No --type was given, so the card got kDefaultIcCardType.
    EXPECT_EQ(media[0].type, kDefaultIcCardType);

    // The platform calls give the codes themselves.
    MediumId id{};
    // The platform calls report failure through plat::GetLastError instead of an exit status.
    EXPECT_FALSE(InsertMedium(Reader::IcCard, 0, id, 1));
    EXPECT_EQ(plat::GetLastError(), ERROR_MEDIUM_PRESENT);
    MediumInfo removed;
    EXPECT_FALSE(RemoveMedium(Reader::Usb, 4, removed));
    EXPECT_EQ(plat::GetLastError(), ERROR_NO_MEDIA_IN_DRIVE);
    // kUsbSlotCount itself is out of range, so valid USB slots end one below it.
    EXPECT_FALSE(InsertMedium(Reader::Usb, kUsbSlotCount, id, 0));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    // The platform call refuses type 0xFFFF, just as the command line refuses 65535.
    EXPECT_FALSE(InsertMedium(Reader::IcCard, 0, id, 0xFFFF));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(MediaTest, BadCommandLinesAreUsageErrorsAndChangeNothing) {
    Boot();
    // A two-byte sequence that is not valid UTF-8, used once as a slot and once inside an id.
    const std::string nonUtf8 = "\xC3\x28";
    struct Case {
        std::vector<std::string> args;
        std::string message; // part of the error message
    };
    // Each case must exit with status 2 and print its message on stderr; an empty message matches
    // any stderr, because find("") returns 0.
    const std::vector<Case> cases = {
        {{"insert", "usb", "26", "--id", kIdA}, "not a USB slot"},
        {{"insert", "usb", "99999999999", "--id", kIdA}, "not a USB slot"},
        {{"insert", "usb", "--id", kIdA}, "needs a slot number"},
        {{"insert", "ic", "0", "--id", kIdA}, "no slot number"},
        {{"insert", "floppy", "1", "--id", kIdA}, "unknown reader"},
        {{"insert", "usb", "1", "--id", kIdA.substr(2)}, "64 hexadecimal digits"},
        {{"insert", "usb", "1", "--id", kIdA + "00"}, "64 hexadecimal digits"},
        {{"insert", "usb", "1", "--id", kIdA.substr(1) + "g"}, "64 hexadecimal digits"},
        {{"insert", "usb", "1", "--id", kIdA, "--type", "3"}, "--type is for IC cards"},
        {{"insert", "ic", "--id", kIdA, "--type", "65535"}, "--type takes"},
        {{"insert", "ic", "--id", kIdA, "--type", "-1"}, ""},
        {{"insert", "ic", "--id", kIdA, "--type", "seven"}, "--type takes"},
        {{"insert", "usb", nonUtf8, "--id", kIdA}, "not valid UTF-8"},
        {{"insert", "ic", "--id", kIdA.substr(2) + nonUtf8}, "not valid UTF-8"},
        {{"insert", "usb", "1"}, "--id"},
        {{"remove", "usb", "26"}, "not a USB slot"},
        {{"remove", "usb"}, "needs a slot number"},
        {{"remove", "ic", "1"}, "no slot number"},
        {{"eject"}, "unknown command 'eject'"},
        {{}, ""},
    };
    // shown joins the arguments so that a failing case can be identified in the test output.
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        const ProgramResult result = Media(c.args);
        EXPECT_EQ(result.exitCode, 2) << shown << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << shown << result.err;
    }
    // None of the refused commands inserted anything, so the listing is still empty.
    EXPECT_EQ(List(), "");
}

// No Boot here, so both the command (status 1) and ListMedia fail, and the last error is
// RPC_S_INVALID_BINDING.
TEST_F(MediaTest, WithoutTheDaemonTheCommandsFail) {
    const ProgramResult result = Media({"list"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("1702"), std::string::npos) << result.err;
    std::vector<MediumInfo> media;
    EXPECT_FALSE(ListMedia(media));
    EXPECT_EQ(plat::GetLastError(), RPC_S_INVALID_BINDING);
}

} // namespace
