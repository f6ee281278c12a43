#include "Store/CZevaUserFileCache.h"

#include <algorithm>
#include <cstring>

CZevaUserFileCache& CZevaUserFileCache::Instance() {
    static CZevaUserFileCache cache;
    return cache;
}

std::shared_ptr<const CZevaUserSnapshot> CZevaUserFileCache::Find(const std::u16string& path,
                                                                  const plat::fs::FileIdentity& identity,
                                                                  const BYTE key[ZEVA_KEY_SIZE]) const {
    std::lock_guard lock(m_lock);
    if (!m_lines || m_path != path || !(m_identity == identity) ||
        std::memcmp(m_key.data(), key, ZEVA_KEY_SIZE) != 0)
        return nullptr;
    return m_lines;
}

void CZevaUserFileCache::Keep(const std::u16string& path, const plat::fs::FileIdentity& identity,
                              const BYTE key[ZEVA_KEY_SIZE], std::shared_ptr<const CZevaUserSnapshot> lines) {
    // The lines replaced are freed after the lock is let go: freeing a large
    // file's lines takes a while, and other loads need not wait for it.
    {
        std::lock_guard lock(m_lock);
        m_path = path;
        m_identity = identity;
        std::copy(key, key + ZEVA_KEY_SIZE, m_key.begin());
        m_lines.swap(lines);
    }
}

void CZevaUserFileCache::Forget(const std::u16string& path) {
    std::shared_ptr<const CZevaUserSnapshot> dropped;
    {
        std::lock_guard lock(m_lock);
        if (m_path != path)
            return;
        m_lines.swap(dropped);
        m_key.fill(0);
    }
}
