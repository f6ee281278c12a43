/*
 * Looks up method and record table entries; DISPID and record type index directly at value minus
 * one, and out-of-range values give null.
 */
#include "Interface/ZevaMethodTable.h"

const ZevaMethodEntry* FindZevaMethod(DISPID dispId) {
    if (dispId < 1 || static_cast<std::size_t>(dispId) > kZevaMethods.size())
        return nullptr;
    return &kZevaMethods[static_cast<std::size_t>(dispId) - 1];
}

// Linear scan of 37 entries; names must match exactly, case included.
const ZevaMethodEntry* FindZevaMethod(std::string_view name) {
    for (const ZevaMethodEntry& method : kZevaMethods)
        if (method.name == name)
            return &method;
    return nullptr;
}

const ZevaRecordLayout* FindZevaRecordLayout(ZevaRecordType type) {
    const auto index = static_cast<std::size_t>(type);
    if (index < 1 || index > kZevaRecordLayouts.size())
        return nullptr;
    return &kZevaRecordLayouts[index - 1];
}
