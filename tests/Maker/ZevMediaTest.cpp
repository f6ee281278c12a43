// The media library against the readers of a booted machine: the waits, the
// IC-card type filter, registration mode and the error codes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Host/HostTestMachine.h"
#include "Maker/ZevMedia.h"
#include "Platform/Media.h"

namespace {

using namespace std::chrono_literals;
using plat::media::MediumId;
using plat::media::Reader;

// Fills the id with seed, seed+1 and so on, wrapping as BYTE, so Id(1), Id(2) and Id(3) differ.
MediumId Id(BYTE seed) {
    MediumId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<BYTE>(seed + i);
    return id;
}

class ZevMediaTest : public zevatest::HostTestMachine {
protected:
    // Stops the library and drops the time scale so the next test starts with neither.
    void TearDown() override {
        ZevMedia_Stop();
        unsetenv("ZEVA_TIME_SCALE");
    }

    // The waits, in milliseconds, for the IC reader and the USB reader.
    static void Start(DWORD icWaitMs, DWORD usbWaitMs) {
        const ZEVMEDIASETTINGS settings{icWaitMs, usbWaitMs};
        ASSERT_EQ(ZevMedia_Start(&settings), ZEVMEDIA_OK);
    }

    // One call as the media monitor makes it: the record zeroed, the IC filter in record 26.
    static ZEVMEDIAINFO Read(int normal, DWORD icFilter = ZEVMEDIA_TYPE_ANY, int* error = nullptr) {
        ZEVMEDIAINFO info{};
        info.media[ZEVMEDIA_IC_INDEX].mediaType = icFilter;
        // normal is 1 for normal mode and 0 for registration mode; 2 is refused.
        const int result = ZevMedia_GetMediaInformation(&info, normal);
        // When error is given, the caller checks the result; otherwise it must be ZEVMEDIA_OK.
        if (error)
            *error = result;
        else
            EXPECT_EQ(result, ZEVMEDIA_OK);
        return info;
    }

    static bool Reported(const ZEVMEDIAINFO& info, std::uint32_t index) {
        return info.media[index].present != 0;
    }
};

// USB media sit in the record of their slot (0 and 25), and the IC card in ZEVMEDIA_IC_INDEX with
// its card type 9; every other record stays unreported. Waits of 0 let media report at once.
TEST_F(ZevMediaTest, RecordsCarryTheMediaOfTheirReaders) {
    Boot();
    ASSERT_TRUE(plat::media::InsertMedium(Reader::Usb, 0, Id(1), 0));
    ASSERT_TRUE(plat::media::InsertMedium(Reader::Usb, 25, Id(2), 0));
    ASSERT_TRUE(plat::media::InsertMedium(Reader::IcCard, 0, Id(3), 9));
    Start(0, 0);

    const ZEVMEDIAINFO info = Read(1);
    for (std::uint32_t i = 0; i < ZEVMEDIA_COUNT; ++i) {
        const bool expected = i == 0 || i == 25 || i == ZEVMEDIA_IC_INDEX;
        EXPECT_EQ(Reported(info, i), expected) << "record " << i;
    }
    EXPECT_EQ(info.media[0].present, ZEVMEDIA_PRESENT);
    EXPECT_EQ(info.media[0].mediaType, ZEVMEDIA_TYPE_USB);
    // Compares 32 bytes of the id.
    EXPECT_EQ(std::memcmp(info.media[25].mediaId, Id(2).data(), 32), 0);
    EXPECT_EQ(info.media[ZEVMEDIA_IC_INDEX].mediaType, 9u);
    EXPECT_EQ(std::memcmp(info.media[ZEVMEDIA_IC_INDEX].mediaId, Id(3).data(), 32), 0);
}

// In normal mode, a reader with a wait does not report a fresh medium at once; registration mode
// reports both at once. After 500 ms, past the 400 ms scaled wait, normal mode reports both. Start
// is called again each round without Stop and must still return ZEVMEDIA_OK.
TEST_F(ZevMediaTest, EachReaderWaitsItsOwnTimeInNormalModeOnly) {
    // Waits of 4000 ms become 400 ms.
    setenv("ZEVA_TIME_SCALE", "0.1", 1);
    Boot();
    struct Case {
        DWORD icWaitMs, usbWaitMs;
        bool icAtOnce, usbAtOnce;
    };
    const Case cases[] = {{4000, 0, false, true}, {0, 4000, true, false}, {4000, 4000, false, false}};
    for (const Case& c : cases) {
        Start(c.icWaitMs, c.usbWaitMs);
        ASSERT_TRUE(plat::media::InsertMedium(Reader::Usb, 7, Id(1), 0));
        ASSERT_TRUE(plat::media::InsertMedium(Reader::IcCard, 0, Id(2), 1));
        const ZEVMEDIAINFO normal = Read(1);
        const ZEVMEDIAINFO registration = Read(0);
        std::this_thread::sleep_for(500ms);
        const ZEVMEDIAINFO later = Read(1);
        SCOPED_TRACE(testing::Message() << "waits " << c.icWaitMs << "/" << c.usbWaitMs);
        EXPECT_EQ(Reported(normal, ZEVMEDIA_IC_INDEX), c.icAtOnce);
        EXPECT_EQ(Reported(normal, 7), c.usbAtOnce);
        EXPECT_TRUE(Reported(registration, ZEVMEDIA_IC_INDEX));
        EXPECT_TRUE(Reported(registration, 7));
        EXPECT_TRUE(Reported(later, ZEVMEDIA_IC_INDEX));
        EXPECT_TRUE(Reported(later, 7));

        // The wait counts again from a new insertion.
        plat::media::MediumInfo removed;
        // Both media are removed so the next round's insertions start new waits.
        ASSERT_TRUE(plat::media::RemoveMedium(Reader::Usb, 7, removed));
        ASSERT_TRUE(plat::media::RemoveMedium(Reader::IcCard, 0, removed));
    }
}

// The card is type 7: ZEVMEDIA_TYPE_ANY and 7 report it, while 1 and 0 do not, in both modes, so 0
// is not a wildcard.
TEST_F(ZevMediaTest, TheIcFilterPicksTheCardType) {
    Boot();
    ASSERT_TRUE(plat::media::InsertMedium(Reader::IcCard, 0, Id(5), 7));
    ASSERT_TRUE(plat::media::InsertMedium(Reader::Usb, 3, Id(6), 0));
    Start(0, 0);
    struct Case {
        DWORD filter;
        bool reported;
    };
    for (const Case c : {Case{ZEVMEDIA_TYPE_ANY, true}, Case{7, true}, Case{1, false}, Case{0, false}}) {
        for (const int normal : {0, 1}) {
            const ZEVMEDIAINFO info = Read(normal, c.filter);
            EXPECT_EQ(Reported(info, ZEVMEDIA_IC_INDEX), c.reported) << c.filter << " normal " << normal;
            // An unreported card leaves the record all zero, the filter included.
            if (!c.reported) {
                EXPECT_EQ(info.media[ZEVMEDIA_IC_INDEX].mediaType, 0u);
            }
            EXPECT_TRUE(Reported(info, 3)) << "USB media ignore the filter";
        }
    }
}

// Order matters here. Before Start, every call gives ZEVMEDIA_ERR_NOT_STARTED. Started before
// Boot, reads fail with ZEVMEDIA_ERR_HOST_UNREACHABLE. After Boot, a null record, mode 2 and
// filter 0x10000 are refused. After Stop, calls are not started again.
TEST_F(ZevMediaTest, ErrorCodes) {
    const ZEVMEDIASETTINGS settings{0, 0};
    EXPECT_EQ(ZevMedia_Stop(), ZEVMEDIA_ERR_NOT_STARTED);
    int error = -1;
    Read(1, ZEVMEDIA_TYPE_ANY, &error);
    EXPECT_EQ(error, ZEVMEDIA_ERR_NOT_STARTED);
    EXPECT_EQ(ZevMedia_Start(nullptr), ZEVMEDIA_ERR_BAD_ARGUMENT);

    // Started without a machine: the readers cannot be reached.
    ASSERT_EQ(ZevMedia_Start(&settings), ZEVMEDIA_OK);
    ZEVMEDIAINFO info = Read(1, ZEVMEDIA_TYPE_ANY, &error);
    EXPECT_EQ(error, ZEVMEDIA_ERR_HOST_UNREACHABLE);
    // A failed read leaves the IC record zeroed, the filter set before the call included.
    EXPECT_EQ(info.media[ZEVMEDIA_IC_INDEX].mediaType, 0u);

    Boot();
    EXPECT_EQ(ZevMedia_GetMediaInformation(nullptr, 1), ZEVMEDIA_ERR_BAD_ARGUMENT);
    Read(2, ZEVMEDIA_TYPE_ANY, &error);
    EXPECT_EQ(error, ZEVMEDIA_ERR_BAD_ARGUMENT);
    Read(1, 0x10000, &error);
    EXPECT_EQ(error, ZEVMEDIA_ERR_BAD_ARGUMENT);
    Read(1, ZEVMEDIA_TYPE_ANY, &error);
    EXPECT_EQ(error, ZEVMEDIA_OK);

    EXPECT_EQ(ZevMedia_Stop(), ZEVMEDIA_OK);
    Read(1, ZEVMEDIA_TYPE_ANY, &error);
    EXPECT_EQ(error, ZEVMEDIA_ERR_NOT_STARTED);
}

} // namespace
