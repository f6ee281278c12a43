// Deterministic sample values for any parameter of the method table, so tests
// can push every method through the transport without knowing its signature.
#pragma once

#include <cstdint>
#include <random>

#include "Interface/ZevaValue.h"

namespace zevatest {

// A value of the parameter's kind drawn from rng. Texts mix ASCII, Japanese and
// a surrogate pair; records are random bytes with each text field terminated,
// as a well-behaved caller sends them.
inline ZevaValue SampleValue(const ZevaParamEntry& param, std::mt19937& rng) {
    switch (param.kind) {
    case ZevaParamKind::Int32:
        return static_cast<std::int32_t>(rng());
    case ZevaParamKind::UInt32:
        return static_cast<std::uint32_t>(rng());
    case ZevaParamKind::Bstr: {
        static const char16_t kUnits[] = {u'a',      u'Z',      u'0',      u'\\', u'\u30E6',
                                          u'\u30FC', u'\xD83D', u'\xDE00', 0};
        std::u16string text(rng() % 48, u' ');
        for (char16_t& unit : text)
            unit = kUnits[rng() % std::size(kUnits)];
        return text;
    }
    case ZevaParamKind::Record:
        break;
    }
    ZevaRecordBytes bytes = std::get<ZevaRecordBytes>(DefaultZevaValue(param));
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    for (const ZevaTextField& field : FindZevaRecordLayout(param.record)->textFields) {
        const std::size_t last = field.offset + 2u * (field.units - 1);
        bytes[last] = 0;
        bytes[last + 1] = 0;
    }
    return bytes;
}

// Defaults everywhere, sample values for the parameters that travel to the callee.
inline ZevaArgs SampleInputs(const ZevaMethodEntry& method, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ZevaArgs args = DefaultZevaArgs(method);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (method.params[i].direction != ZevaParamDirection::Out)
            args[i] = SampleValue(method.params[i], rng);
    return args;
}

// The values the callee gives back for the parameters that travel to the caller.
inline void FillSampleOutputs(const ZevaMethodEntry& method, std::uint32_t seed, ZevaArgs& args) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (method.params[i].direction != ZevaParamDirection::In)
            args[i] = SampleValue(method.params[i], rng);
}

// A result that differs between methods, failures included.
inline HRESULT SampleResult(const ZevaMethodEntry& method) {
    static const HRESULT kResults[] = {S_OK, S_FALSE, E_NOTIMPL};
    return kResults[static_cast<std::size_t>(method.dispId) % std::size(kResults)];
}

} // namespace zevatest
