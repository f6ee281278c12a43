/*
 * Supplies a starting value for each parameter kind and checks that a value matches its parameter;
 * the wire encoders and decoders use these to fill slots and to refuse mismatches.
 */
#include "Interface/ZevaValue.h"

ZevaValue DefaultZevaValue(const ZevaParamEntry& param) {
    switch (param.kind) {
    case ZevaParamKind::Int32:
        return std::int32_t{0};
    case ZevaParamKind::UInt32:
        return std::uint32_t{0};
    case ZevaParamKind::Bstr:
        return std::u16string();
    case ZevaParamKind::Record:
        break;
    }
    // Records fall out of the switch here; an unknown record type gives an empty byte vector.
    const ZevaRecordLayout* layout = FindZevaRecordLayout(param.record);
    return ZevaRecordBytes(layout ? layout->size : 0, 0);
}

ZevaArgs DefaultZevaArgs(const ZevaMethodEntry& method) {
    ZevaArgs args;
    args.reserve(method.params.size());
    for (const ZevaParamEntry& param : method.params)
        args.push_back(DefaultZevaValue(param));
    return args;
}

bool ZevaValueFits(const ZevaParamEntry& param, const ZevaValue& value) {
    switch (param.kind) {
    case ZevaParamKind::Int32:
        return std::holds_alternative<std::int32_t>(value);
    case ZevaParamKind::UInt32:
        return std::holds_alternative<std::uint32_t>(value);
    case ZevaParamKind::Bstr:
        return std::holds_alternative<std::u16string>(value);
    case ZevaParamKind::Record:
        break;
    }
    const ZevaRecordLayout* layout = FindZevaRecordLayout(param.record);
    const auto* bytes = std::get_if<ZevaRecordBytes>(&value);
    // A record fits only when its layout is known and the byte count is exactly the layout size,
    // so 11 bytes never fit a 12-byte layout.
    return layout && bytes && bytes->size() == layout->size;
}
