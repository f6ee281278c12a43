// The process-wide memory of the user file last read: its path, the identity
// of the version read, the key it was unsealed with and its lines. A load asks
// it first and unseals the file only when the file is no longer that version
// (replaced, rewritten, or read with another key). Safe to use from any thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Store/CZevaUserSnapshot.h"

class CZevaUserFileCache {
public:
    static CZevaUserFileCache& Instance();

    // The lines kept for the file when it was read at this identity with this
    // key; null otherwise.
    std::shared_ptr<const CZevaUserSnapshot> Find(const std::u16string& path,
                                                  const plat::fs::FileIdentity& identity,
                                                  const BYTE key[ZEVA_KEY_SIZE]) const;
    // Keeps the lines read from the file; identity must have been taken before
    // the file was read, so that a version written in between is never taken
    // for the one read.
    void Keep(const std::u16string& path, const plat::fs::FileIdentity& identity,
              const BYTE key[ZEVA_KEY_SIZE], std::shared_ptr<const CZevaUserSnapshot> lines);
    // Drops what is kept for the file (after this process wrote it).
    void Forget(const std::u16string& path);

private:
    CZevaUserFileCache() = default;

    mutable std::mutex m_lock; // guards the members below
    std::u16string m_path;
    plat::fs::FileIdentity m_identity;
    std::array<BYTE, ZEVA_KEY_SIZE> m_key{};
    std::shared_ptr<const CZevaUserSnapshot> m_lines;
};
