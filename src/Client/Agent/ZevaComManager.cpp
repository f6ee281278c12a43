/*
 * Defines the agent's global configuration pointer and the key setters, each copying exactly 32
 * bytes into a fixed key array.
 */
#include "ZevaComManager.h"

#include <cstring>

CZevaComManager* _ComManager = nullptr;

CZevaComManager::CZevaComManager() = default;
CZevaComManager::~CZevaComManager() = default;

void CZevaComManager::SetClientKey(const BYTE key[32]) { std::memcpy(m_clientKey, key, sizeof m_clientKey); }
void CZevaComManager::SetComKey(const BYTE key[32]) { std::memcpy(m_comKey, key, sizeof m_comKey); }
