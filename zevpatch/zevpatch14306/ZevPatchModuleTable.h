// The modules the patch replaces: one record per module, ended by a record of
// kind 0. The embedded copies are the program's "MODULE" resources.
#pragma once

#include <cstddef>
#include <iterator>

#include "Platform/Types.h"

constexpr DWORD ZEVPATCH_KIND_END = 0;
constexpr DWORD ZEVPATCH_KIND_BIN = 1;    // InstallDirPath + "\bin\"
constexpr DWORD ZEVPATCH_KIND_SYSTEM = 2; // the system directory + "\"

// Systems in the order of the skip flags.
enum ZEVPATCH_OS : int {
    ZEVPATCH_OS_2000 = 0, // 5.0
    ZEVPATCH_OS_XP = 1,   // 5.1
    ZEVPATCH_OS_VISTA = 2, // 6.0
    ZEVPATCH_OS_7 = 3,    // 6.1
};

struct ZEVPATCH_MODULE {
    DWORD dwKind;
    WCHAR szFileName[32];
    WCHAR szNewVersion[32];
    WCHAR szBaseVersion[32]; // empty: no version check
    WORD wResourceId;
    BYTE bSkip[4];           // 1: not touched on that system
    BYTE bReserved[2];
};
static_assert(sizeof(ZEVPATCH_MODULE) == 204);
static_assert(offsetof(ZEVPATCH_MODULE, szFileName) == 4);
static_assert(offsetof(ZEVPATCH_MODULE, szNewVersion) == 68);
static_assert(offsetof(ZEVPATCH_MODULE, szBaseVersion) == 132);
static_assert(offsetof(ZEVPATCH_MODULE, wResourceId) == 196);
static_assert(offsetof(ZEVPATCH_MODULE, bSkip) == 198);
static_assert(offsetof(ZEVPATCH_MODULE, bReserved) == 202);

constexpr WORD ZEVPATCH_RESOURCE_PROVIDER = 129;
constexpr WORD ZEVPATCH_RESOURCE_AGENT = 130;

inline constexpr ZEVPATCH_MODULE g_ZevPatchModules[] = {
    {ZEVPATCH_KIND_BIN, u"zevaClientAgent.exe", u"1.43.1115.1", u"1.43.1115.0", ZEVPATCH_RESOURCE_AGENT,
     {0, 0, 0, 0}, {0, 0}},
    {ZEVPATCH_KIND_SYSTEM, u"ZevaProvider.dll", u"1.43.1202.1", u"1.43.1202.0", ZEVPATCH_RESOURCE_PROVIDER,
     {1, 1, 0, 0}, {0, 0}},
    {ZEVPATCH_KIND_END, u"", u"", u"", 0, {0, 0, 0, 0}, {0, 0}},
};
static_assert(g_ZevPatchModules[std::size(g_ZevPatchModules) - 1].dwKind == ZEVPATCH_KIND_END);
