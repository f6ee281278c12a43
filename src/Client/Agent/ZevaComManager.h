// The agent's configuration manager: keys, install folder, product list, the
// current login record, the session table, the network user and the key-server
// settings, read once at start and shared under its own lock.
#pragma once

#include <string>

#include "Platform/Types.h"

class CZevaComManager {
public:
    CZevaComManager();
    ~CZevaComManager();
    CZevaComManager(const CZevaComManager&) = delete;
    CZevaComManager& operator=(const CZevaComManager&) = delete;

    // The key of every seal and unseal of the agent's data files.
    const BYTE* GetClientKey() const { return m_clientKey; }
    // The key of user policy import files.
    const BYTE* GetComKey() const { return m_comKey; }
    // The key built into the program; opens ClientKey and ComKey and is the
    // second key tried for import files.
    const BYTE* GetBuiltinKey() const { return m_builtinKey; }
    const std::u16string& GetInstallDirPath() const { return m_installDirPath; }

    // Filled by Init from the registry; tests of the data store set them directly.
    void SetClientKey(const BYTE key[32]);
    void SetComKey(const BYTE key[32]);
    void SetInstallDirPath(const std::u16string& path) { m_installDirPath = path; }

private:
    BYTE m_clientKey[32] = {};
    BYTE m_comKey[32] = {};
    std::u16string m_installDirPath;
    BYTE m_builtinKey[32] = {};
};

// The one configuration manager of the agent, created first by AgentInitialize.
extern CZevaComManager* _ComManager;
