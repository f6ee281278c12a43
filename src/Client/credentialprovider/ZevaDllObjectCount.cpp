/*
 * An atomic counter, so objects on any thread update it without a lock.
 */
#include "ZevaDllObjectCount.h"

#include <atomic>

namespace {
std::atomic<LONG> g_cRef{0};
} // namespace

void DllAddRef() {
    g_cRef.fetch_add(1);
}

void DllRelease() {
    g_cRef.fetch_sub(1);
}

LONG DllObjectCount() {
    return g_cRef.load();
}
