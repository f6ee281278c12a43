// The values of a call in transit: one ZevaValue per parameter of a method, in
// the order of the method table. A record travels as its raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Interface/ZevaMethodTable.h"

using ZevaRecordBytes = std::vector<std::uint8_t>;
using ZevaValue = std::variant<std::int32_t, std::uint32_t, std::u16string, ZevaRecordBytes>;
using ZevaArgs = std::vector<ZevaValue>;

// The value a parameter starts with before anything is known of it: 0, an
// empty text, or a record of zero bytes of its exact size.
ZevaValue DefaultZevaValue(const ZevaParamEntry& param);
// One default value per parameter of the method.
ZevaArgs DefaultZevaArgs(const ZevaMethodEntry& method);
// Whether the value has the kind (and for a record, the size) the parameter wants.
bool ZevaValueFits(const ZevaParamEntry& param, const ZevaValue& value);
