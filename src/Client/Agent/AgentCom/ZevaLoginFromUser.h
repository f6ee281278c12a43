// The fields a login record takes from a user's record, as authentication
// and the user details give them.
#pragma once

#include "AgentCom/ZevaAgentComFields.h"
#include "Interface/ZevaRecords.h"
#include "Store/CZevaUserManager.h"

// A login record (otherwise empty, state 0) with the user's fields.
inline void FillLoginFromUser(const UserMngInfRec& user, ZEVALOGININFO& login) {
    login = ZEVALOGININFO{};
    SetRecordText(login.userId, user.userId);
    SetRecordText(login.winDomainName, user.winDomainName);
    SetRecordText(login.winUserName, user.winUserName);
    SetRecordText(login.policyName, user.policyName);
    SetRecordText(login.policyFile, user.policyFile);
    SetRecordText(login.startDate, user.startDate);
    SetRecordText(login.endDate, user.endDate);
    SetRecordText(login.userPolicyFile, user.userPolicyFile);
    SetRecordText(login.userComment, user.userComment);
    SetRecordText(login.policyComment, user.policyComment);
    login.sso = user.sso;
    login.auth = user.auth;
    login.authMediaType = static_cast<std::int32_t>(user.authMediaType);
    SetRecordText(login.authMediaName, user.authMediaName);
}
