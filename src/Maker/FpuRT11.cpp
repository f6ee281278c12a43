/*
 * Implements the fingerprint runtime's C entry points on top of the platform's unit list and
 * capture calls. Each listing or capture stores its outcome per thread through SetLast, and
 * FpuGetLastError reads it back without changing it. Lists from FpuSearchScanner2 are registered
 * by their head pointer in a process-wide set under a mutex. FpuFree removes a pointer from that
 * set before freeing it, so freeing a list twice, or passing a pointer into the middle of one, is
 * refused.
 */
#include "FpuRT11.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Platform/FingerprintUnits.h"
#include "Platform/HostClient.h"
#include "Platform/LastError.h"

namespace {

struct LastError {
    int result = FPU_OK;
    int core = 0;
    int detail1 = 0;
    int detail2 = 0;
};

thread_local LastError t_lastError;

// Stores the outcome for the calling thread only and returns the code itself, so each exit can be
// written as return SetLast(...).
int SetLast(int result, int core = 0, int detail1 = 0, int detail2 = 0) {
    t_lastError = {result, core, detail1, detail2};
    return result;
}

// Maps the platform's last error after a failed call: the two RPC binding errors mean the host is
// unreachable, and a disconnected device means no such unit. Anything else is a runtime error.
int ErrorOfFailedCall() {
    const DWORD error = plat::GetLastError();
    if (error == RPC_S_INVALID_BINDING || error == RPC_S_SERVER_UNAVAILABLE)
        return FPU_ERR_HOST_UNREACHABLE;
    if (error == plat::fpu::ERROR_DEVICE_NOT_CONNECTED)
        return FPU_ERR_NO_UNIT;
    return FPU_ERR_RUNTIME;
}

// The lists handed out and not yet freed, so that FpuFree never frees what it
// did not allocate.
struct Lists {
    std::mutex mutex;
    std::set<const void*> open;
};

Lists& OpenLists() {
    static Lists lists;
    return lists;
}

void FreeRecords(FPUUNITRECORD* record) {
    while (record) {
        FPUUNITRECORD* next = record->next;
        delete record;
        record = next;
    }
}

} // namespace

extern "C" {

int FpuSearchScanner2(int* count, FPUUNITRECORD** list) {
    if (!count || !list)
        return SetLast(FPU_ERR_BAD_ARGUMENT);
    *count = 0;
    *list = nullptr;
    std::vector<plat::fpu::UnitInfo> units;
    if (!plat::fpu::ListUnits(units))
        return SetLast(ErrorOfFailedCall());

    FPUUNITRECORD* head = nullptr;
    // tail points at the link to fill next, so records keep the platform's order without walking
    // the list.
    FPUUNITRECORD** tail = &head;
    std::uint32_t index = 0;
    for (const auto& unit : units) {
        auto* record = new (std::nothrow) FPUUNITRECORD{};
        // A failed allocation frees the records built so far; the list was not registered yet, so
        // the set is untouched.
        if (!record) {
            FreeRecords(head);
            return SetLast(FPU_ERR_OUT_OF_MEMORY);
        }
        record->unitIndex = index++;
        record->nameLength = static_cast<std::uint32_t>(unit.name.size());
        std::memcpy(record->unitName, unit.name.data(), unit.name.size()); // at most 63 bytes
        *tail = record;
        tail = &record->next;
    }
    // An empty result is never registered; the caller gets null, which FpuFree accepts as a no-op.
    if (head) {
        Lists& lists = OpenLists();
        std::lock_guard lock(lists.mutex);
        lists.open.insert(head);
    }
    *count = static_cast<int>(index);
    *list = head;
    return SetLast(FPU_OK);
}

int FpuCapture(const char* unitName, void*, void*, void*, void*, void*, void*, void*, void*) {
    if (!unitName)
        return SetLast(FPU_ERR_BAD_ARGUMENT);
    const std::size_t length = strnlen(unitName, FPU_UNIT_NAME_SIZE);
    const std::string name(unitName, length);
    // strnlen stops at 64, so a length of 64 means there is no zero in the first 64 bytes, and the
    // name is refused. A 63-byte name passes.
    if (length == FPU_UNIT_NAME_SIZE || !plat::fpu::IsValidUnitName(name))
        return SetLast(FPU_ERR_BAD_ARGUMENT);
    plat::fpu::CaptureAnswer answer;
    if (!plat::fpu::Capture(name, answer))
        return SetLast(ErrorOfFailedCall());
    return SetLast(answer.result, answer.coreErrorNo, answer.coreErrorNoDetail1, answer.coreErrorNoDetail2);
}

int FpuGetLastError(void*, int* coreErrorNo, int* coreErrorNoDetail1, int* coreErrorNoDetail2, void*) {
    const LastError last = t_lastError;
    if (coreErrorNo)
        *coreErrorNo = last.core;
    if (coreErrorNoDetail1)
        *coreErrorNoDetail1 = last.detail1;
    if (coreErrorNoDetail2)
        *coreErrorNoDetail2 = last.detail2;
    return last.result;
}

// FpuFree neither reads nor sets the thread's last error; its result is only the return value.
int FpuFree(void*, void* list) {
    if (!list)
        return FPU_OK;
    {
        Lists& lists = OpenLists();
        std::lock_guard lock(lists.mutex);
        if (lists.open.erase(list) == 0)
            return FPU_ERR_BAD_ARGUMENT;
    }
    FreeRecords(static_cast<FPUUNITRECORD*>(list));
    return FPU_OK;
}

} // extern "C"
