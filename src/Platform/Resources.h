// Resources of the machine's programs and libraries. A module carries them as
// ELF sections written when it is built (cmake/ZevaResources.cmake):
//   ".zeva.rsrc.<TYPE>.<id>"  a custom resource, e.g. ".zeva.rsrc.MODULE.130";
//   ".zeva.version"           the version resource: UTF-8 lines
//                             "\StringFileInfo\041104b0\FileVersion=1.43.1115.1",
//                             padded with line breaks to a fixed size so that an
//                             installer can rewrite it in place.
// The files are read with a bounds-checked section reader; nothing in them is trusted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Modules.h"
#include "Types.h"

namespace plat::res {

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

constexpr char kResourceSectionPrefix[] = ".zeva.rsrc.";
constexpr char kVersionSection[] = ".zeva.version";

struct ResourceEntry;
using HRSRC = ResourceEntry*;
using HGLOBAL = const void*;

// Finds a resource by type ("MODULE") and numeric id. The module is null for
// the running program, the only module this machine reads resources of.
// Null with the last error (ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_BAD_EXE_FORMAT,
// ERROR_INVALID_HANDLE for another module) when there is none.
HRSRC FindResource(HMODULE module, WORD id, std::u16string_view type);
// Its size in bytes (0 with the last error on failure).
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Reads its bytes once; they stay in memory until the process ends.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL data);

// The version resource of a file (a path of the machine). The size is 0 and
// GetFileVersionInfo false, with the last error, when the file does not open,
// is not a program or library, or has no version resource
// (ERROR_RESOURCE_TYPE_NOT_FOUND).
DWORD GetFileVersionInfoSize(std::u16string_view path);
bool GetFileVersionInfo(std::u16string_view path, std::vector<BYTE>& block);
// One value of a version block by its path ("\StringFileInfo\041104b0\FileVersion",
// compared without case). False with ERROR_RESOURCE_TYPE_NOT_FOUND when the
// block has no such value, ERROR_NO_UNICODE_TRANSLATION when it is not UTF-8.
bool VerQueryValue(const std::vector<BYTE>& block, std::u16string_view subBlock, std::u16string& value);

// For installers and tests: sets one value of a file's version resource in
// place (the other values are kept). False with the last error when the file
// has no version resource or the values no longer fit (ERROR_INSUFFICIENT_BUFFER).
bool SetFileVersionValue(std::u16string_view path, std::u16string_view subBlock, std::u16string_view value);

} // namespace plat::res
