// Loading libraries by the names the product uses. "X.dll" with a folder is
// the file at that path of the machine; a bare "X.dll" is looked up in the
// machine's system folder. Built-in modules (system libraries that the machine
// provides itself) are tables of entry points registered by name.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Types.h"

namespace plat {

using HMODULE = void*;
using FARPROC = void (*)();

HMODULE LoadLibrary(std::u16string_view name); // null with the last error on failure
FARPROC GetProcAddress(HMODULE module, const char* procName);
bool FreeLibrary(HMODULE module);
// The system loader's message for the calling thread's last failed LoadLibrary
// or GetProcAddress of a library file (empty when there was none), for traces.
std::string LoaderErrorText();

// Registers a built-in module ("advapi32.dll") with its entry points; names
// compare without regard to case. A later registration of the name replaces it.
void RegisterBuiltinModule(std::u16string_view name, std::map<std::string, FARPROC> entries);
void UnregisterBuiltinModule(std::u16string_view name);

} // namespace plat
