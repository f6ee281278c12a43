// The folding under which registry key and value names compare: each UTF-16
// code unit mapped to its upper-case letter (ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and the full-width Latin letters). It depends on
// no locale, so every process folds alike; folded names are stored, so the
// mapping must not change without a new schema version.
#pragma once

#include <string>
#include <string_view>

namespace plat::reg::detail {

char16_t FoldRegistryChar(char16_t c);
std::u16string FoldRegistryName(std::u16string_view name);

} // namespace plat::reg::detail
