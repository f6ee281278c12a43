// The messages of the agent interface, encoded and decoded as the method table
// describes them. A call carries the in and in/out values of its method; a reply
// the HRESULT, then the out and in/out values. Decoders fill a ZevaArgs with one
// value per parameter (the ones that did not travel keep their defaults) and
// refuse anything that does not match the table exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Interface/ZevaValue.h"
#include "Interface/ZevaWireFrame.h"
#include "Platform/Types.h"

ZevaWireError EncodeZevaCall(const ZevaMethodEntry& method, std::uint32_t callId, const ZevaArgs& args,
                             std::string& frame);
// Text fields of incoming records must be terminated: the callee reads them as strings.
ZevaWireError DecodeZevaCall(const ZevaMethodEntry& method, std::string_view payload, ZevaArgs& args);

ZevaWireError EncodeZevaReply(const ZevaMethodEntry& method, std::uint32_t callId, HRESULT result,
                              const ZevaArgs& args, std::string& frame);
ZevaWireError DecodeZevaReply(const ZevaMethodEntry& method, std::string_view payload, HRESULT& result,
                              ZevaArgs& args);

ZevaWireError EncodeZevaEvent(std::int32_t id, std::int32_t subId, std::u16string_view message,
                              std::string& frame);
ZevaWireError DecodeZevaEvent(std::string_view payload, std::int32_t& id, std::int32_t& subId,
                              std::u16string& message);

// Advise or unadvise, and the reply to either.
ZevaWireError EncodeZevaControl(ZevaFrameKind kind, std::uint32_t callId, std::string& frame);
ZevaWireError EncodeZevaControlReply(std::uint32_t callId, HRESULT result, std::string& frame);
ZevaWireError DecodeZevaControlReply(std::string_view payload, HRESULT& result);
