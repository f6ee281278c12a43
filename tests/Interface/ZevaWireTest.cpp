// The wire format itself: the exact bytes of a frame, the size limit at its
// edge, and what decoders accept from a peer.
#include <gtest/gtest.h>

#include <cstring>

#include "Interface/ZevaWireMessages.h"
#include "Interface/ZevaWireReader.h"
#include "Interface/ZevaWireWriter.h"

namespace {

// Each int is cut to a char, so bytes above 0x7F, such as 0xFF, can be written as plain numbers.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

// Pins an event frame byte for byte: the magic, a header of little-endian fields, then each value
// behind a one-byte tag (1 for int32, 3 for BSTR).
TEST(ZevaWire, FramesAreLittleEndianWithTaggedValues) {
    std::string frame;
    ASSERT_EQ(EncodeZevaEvent(8, -2, u"A\u30E6", frame), ZevaWireError::None);
    // The last header field is the payload length: 19 = 5 + 5 + 9, two tagged int32s plus a tag, a
    // 4-byte count and two 2-byte units.
    const std::string expected =
        "ZCOM" +
        Bytes({1, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 19, 0, 0, 0}) +    // version 1, event, call 0, DISPID 1
        Bytes({1, 8, 0, 0, 0}) + Bytes({1, 0xFE, 0xFF, 0xFF, 0xFF}) + // int32 8, int32 -2
        Bytes({3, 2, 0, 0, 0, 'A', 0, 0xE6, 0x30});                   // BSTR of 2 units
    EXPECT_EQ(frame, expected);

    // A control frame has no payload. Its value lands in the call id slot low byte first (4, 3, 2,
    // 1), and the DISPID and length are zero.
    ASSERT_EQ(EncodeZevaControl(ZevaFrameKind::Advise, 0x01020304, frame), ZevaWireError::None);
    EXPECT_EQ(frame, "ZCOM" + Bytes({1, 0, 4, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ZevaWire, FrameLimitIsOneMebibyteHeaderIncluded) {
    const ZevaMethodEntry& deleteUser = *FindZevaMethod("ZEVADeleteUser");
    // A BSTR costs a tag byte, a 4-byte count and 2 bytes per unit. The header is the 20 bytes
    // before the payload, as in the frame above. With a 1048576-byte limit, (1048576 - 20 - 5) / 2
    // = 524275 units fit, and one more must be refused.
    const std::size_t fittingUnits = (kZevaMaxFrameSize - kZevaFrameHeaderSize - 5) / 2;
    ZevaArgs args = DefaultZevaArgs(deleteUser);
    std::string frame;

    args[0] = std::u16string(fittingUnits, u'x');
    ASSERT_EQ(EncodeZevaCall(deleteUser, 1, args, frame), ZevaWireError::None);
    EXPECT_LE(frame.size(), kZevaMaxFrameSize);
    ZevaFrameHeader header;
    // The largest frame that fits must also pass the header check on the receiving side and decode
    // back to the full length.
    EXPECT_EQ(ParseZevaFrameHeader(frame.data(), header), ZevaWireError::None);
    ZevaArgs decoded;
    ASSERT_EQ(DecodeZevaCall(deleteUser, std::string_view(frame).substr(kZevaFrameHeaderSize), decoded),
              ZevaWireError::None);
    EXPECT_EQ(std::get<std::u16string>(decoded[0]).size(), fittingUnits);

    args[0] = std::u16string(fittingUnits + 1, u'x');
    EXPECT_EQ(EncodeZevaCall(deleteUser, 1, args, frame), ZevaWireError::TooLarge);

    // A header alone that claims one byte more payload than allowed is refused at parse time,
    // before any payload is read.
    std::string oversize(kZevaFrameHeaderSize, '\0');
    WriteZevaFrameHeader(oversize.data(), {ZevaFrameKind::Call, 1, deleteUser.dispId,
                                           static_cast<std::uint32_t>(kZevaMaxPayloadSize + 1)});
    EXPECT_EQ(ParseZevaFrameHeader(oversize.data(), header), ZevaWireError::Oversize);
}

TEST(ZevaWire, NullBstrReadsAsEmptyText) {
    const ZevaMethodEntry& deleteUser = *FindZevaMethod("ZEVADeleteUser");
    ZevaArgs args;
    // An all-ones count after the BSTR tag is read as a null string, which decodes to empty text
    // rather than an error.
    ASSERT_EQ(DecodeZevaCall(deleteUser, Bytes({3, 0xFF, 0xFF, 0xFF, 0xFF}), args), ZevaWireError::None);
    EXPECT_EQ(args[0], ZevaValue(std::u16string()));
}

TEST(ZevaWire, UnterminatedTextIsRefusedGoingInButAcceptedComingBack) {
    // A policy version of exactly 16 characters fills its field, as the agent copies it.
    ZEVAPOLICYINFO policy;
    // Filling the whole record with 'v' leaves no terminator in any text field, and the reply must
    // still decode to the identical bytes.
    std::memset(&policy, 'v', sizeof(policy));
    const auto* p = reinterpret_cast<const std::uint8_t*>(&policy);
    const ZevaMethodEntry& getPolicyInfo = *FindZevaMethod("ZEVAGetPolicyInfo");
    ZevaArgs replyArgs = DefaultZevaArgs(getPolicyInfo);
    replyArgs[1] = ZevaRecordBytes(p, p + sizeof(policy));
    std::string frame;
    ASSERT_EQ(EncodeZevaReply(getPolicyInfo, 3, S_OK, replyArgs, frame), ZevaWireError::None);
    HRESULT result = E_FAIL;
    ZevaArgs decoded;
    EXPECT_EQ(
        DecodeZevaReply(getPolicyInfo, std::string_view(frame).substr(kZevaFrameHeaderSize), result, decoded),
        ZevaWireError::None);
    EXPECT_EQ(decoded[1], replyArgs[1]);

    // A caller's password-change record whose user id has no terminator.
    ZEVACHANGEPASSINFO change{};
    // Only userId is filled; the other fields stay zero, so the missing terminator in userId is
    // the only thing the call decoder can object to.
    std::fill(std::begin(change.userId), std::end(change.userId), u'u');
    const auto* c = reinterpret_cast<const std::uint8_t*>(&change);
    const ZevaMethodEntry& passwordChange = *FindZevaMethod("ZEVAPasswordChange");
    ZevaArgs callArgs = DefaultZevaArgs(passwordChange);
    callArgs[0] = ZevaRecordBytes(c, c + sizeof(change));
    // Encoding the call succeeds. The refusal comes from the decoder on the receiving side.
    ASSERT_EQ(EncodeZevaCall(passwordChange, 4, callArgs, frame), ZevaWireError::None);
    EXPECT_EQ(DecodeZevaCall(passwordChange, std::string_view(frame).substr(kZevaFrameHeaderSize), decoded),
              ZevaWireError::UnterminatedText);
}

TEST(ZevaWire, RefusedPayloadLeavesTheArgumentsAlone) {
    const ZevaMethodEntry& getNetworkUser = *FindZevaMethod("ZEVAGetNetworkUser");
    ZevaArgs args = {std::u16string(u"before"), std::int32_t{9}};
    HRESULT result = E_FAIL;
    // The HRESULT and the text arrive, the int is cut short.
    const std::string payload = Bytes({1, 0, 0, 0, 0, 3, 1, 0, 0, 0, 'n', 0, 1, 7, 0});
    // Two of the three values are whole, yet the reply is refused as a whole.
    EXPECT_EQ(DecodeZevaReply(getNetworkUser, payload, result, args), ZevaWireError::Truncated);
    EXPECT_EQ(args, (ZevaArgs{std::u16string(u"before"), std::int32_t{9}}));
}

TEST(ZevaWire, HeaderChecksWhatEachKindAllows) {
    struct Case {
        ZevaFrameHeader header;
        ZevaWireError expected;
    };
    // A call frame accepts DISPID 37 and refuses 38 as outside the table. A reply must name a
    // known method. An event must carry call id 0 and, in these cases, DISPID 1. Unadvise must
    // carry DISPID 0. Kind 6 is not a kind at all.
    const Case cases[] = {
        {{ZevaFrameKind::Call, 1, 37, 0}, ZevaWireError::None},
        {{ZevaFrameKind::Call, 1, 38, 0}, ZevaWireError::UnknownMethod},
        {{ZevaFrameKind::Reply, 1, 0, 5}, ZevaWireError::None},
        {{ZevaFrameKind::Reply, 1, -1, 5}, ZevaWireError::UnknownMethod},
        {{ZevaFrameKind::Event, 0, 1, 10}, ZevaWireError::None},
        {{ZevaFrameKind::Event, 7, 1, 10}, ZevaWireError::BadHeader},
        {{ZevaFrameKind::Event, 0, 2, 10}, ZevaWireError::BadHeader},
        {{ZevaFrameKind::Unadvise, 3, 0, 0}, ZevaWireError::None},
        {{ZevaFrameKind::Unadvise, 3, 4, 0}, ZevaWireError::BadHeader},
        {{static_cast<ZevaFrameKind>(6), 3, 0, 0}, ZevaWireError::BadKind},
    };
    for (const Case& c : cases) {
        char bytes[kZevaFrameHeaderSize];
        // Each case is written with the real writer and then parsed, so only the parser's checks
        // are under test.
        WriteZevaFrameHeader(bytes, c.header);
        ZevaFrameHeader parsed;
        EXPECT_EQ(ParseZevaFrameHeader(bytes, parsed), c.expected)
            << "kind " << static_cast<int>(c.header.kind) << " call " << c.header.callId << " DISPID "
            << c.header.dispId;
    }
}

} // namespace
