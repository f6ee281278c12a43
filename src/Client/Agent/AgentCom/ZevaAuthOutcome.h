// What one credential check found: the user, the medium, whether a medium was
// part of the login, whether the default policy applies, the automatic-login
// mark and, on failure, the errId.
#pragma once

#include <cstdint>
#include <string>

#include "Store/CZevaUserManager.h"

struct ZevaAuthOutcome {
    UserMngInfRec user;
    struct {
        std::u16string userId;
        DWORD mediaType = 0;
        BYTE mediaId[ZEVA_MEDIAID_SIZE] = {};
    } medium;
    std::int32_t errId = 0;
    bool recommendDefault = false;
    bool mediaUse = false;
    BYTE autoLoginMark = 0;
};
