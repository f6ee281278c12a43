// The fingerprint runtime: the fingerprint units attached to the machine (see
// Platform/FingerprintUnits.h), found and captured through four entry points.
// The agent loads the library at run time by its Windows name "FpuRT11.dll"
// from the machine's system folder, where the runtime's installation puts it.
//
// FpuSearchScanner2(&count, &list) lists the attached units: count and a
// singly linked list of FPUUNITRECORD (null with count 0 when none is
// attached), which the caller hands back to FpuFree(0, list).
// FpuCapture(unitName, then eight zero arguments) captures on the named unit
// (letter case does not matter): the unit's answer, FPU_OK when it answered.
// FpuGetLastError(0, &core, &detail1, &detail2, 0) returns the result code of
// the calling thread's last call of FpuSearchScanner2 or FpuCapture and gives
// its three error numbers; every pointer may be null.
//
// Result codes below 6 are the runtime's own; a unit's capture may answer any
// code together with its error numbers. Units of this machine answer a good
// capture unless told otherwise (`zevahost fpu fail`).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FPU_OK = 0;
constexpr int FPU_ERR_BAD_ARGUMENT = 1;     // a null pointer, a name that is no unit name, a foreign list
constexpr int FPU_ERR_HOST_UNREACHABLE = 2; // the machine's units cannot be reached
constexpr int FPU_ERR_NO_UNIT = 3;          // no unit of that name is attached
constexpr int FPU_ERR_OUT_OF_MEMORY = 4;
constexpr int FPU_ERR_RUNTIME = 5; // the machine answered with an error or garbled data

constexpr std::size_t FPU_UNIT_NAME_SIZE = 64; // 63 bytes and the terminating zero

struct FPUUNITRECORD {
    FPUUNITRECORD* next; // null for the last record
    std::uint32_t unitIndex; // position in the list, from 0
    std::uint32_t nameLength; // bytes of unitName before its zero
    std::uint32_t reserved[2];
    char unitName[FPU_UNIT_NAME_SIZE]; // zero-terminated
};
static_assert(sizeof(void*) == 8, "the unit record's layout is that of a 64-bit build");
static_assert(offsetof(FPUUNITRECORD, unitName) == 24);

extern "C" {
int FpuSearchScanner2(int* count, FPUUNITRECORD** list);
int FpuCapture(const char* unitName, void* reserved1, void* reserved2, void* reserved3, void* reserved4,
               void* reserved5, void* reserved6, void* reserved7, void* reserved8);
int FpuGetLastError(void* reserved1, int* coreErrorNo, int* coreErrorNoDetail1, int* coreErrorNoDetail2,
                    void* reserved2);
int FpuFree(void* reserved, void* list);
}

// The entry points' types, for callers that look them up by name.
using PFN_FpuSearchScanner2 = int (*)(int*, FPUUNITRECORD**);
using PFN_FpuCapture = int (*)(const char*, void*, void*, void*, void*, void*, void*, void*, void*);
using PFN_FpuGetLastError = int (*)(void*, int*, int*, int*, void*);
using PFN_FpuFree = int (*)(void*, void*);
