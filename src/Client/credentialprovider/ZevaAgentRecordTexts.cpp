/*
 * Writes a zero into the last element of each fixed WCHAR array in the agent's records, so every
 * field reads as a terminated string however the record was filled.
 */
#include "ZevaAgentRecordTexts.h"

namespace {

// N is deduced from the array type, so field[N - 1] is always the field's own last element.
template <std::size_t N>
void Terminate(WCHAR (&field)[N]) {
    field[N - 1] = 0;
}

} // namespace

void TerminateRecordTexts(ZEVAAUTHINFO& info) {
    Terminate(info.userId);
    Terminate(info.passwd);
    Terminate(info.winDomainName);
    Terminate(info.winUserName);
    // Holds a sealed password at most 528 bytes long, or a text: its last
    // character is zero either way.
    Terminate(info.winUserPasswd);
    Terminate(info.winDomainNameLogin);
    Terminate(info.winUserNameLogin);
}

void TerminateRecordTexts(ZEVALOGININFO& info) {
    Terminate(info.userId);
    Terminate(info.winDomainName);
    Terminate(info.winUserName);
    Terminate(info.policyName);
    Terminate(info.policyFile);
    Terminate(info.startDate);
    Terminate(info.endDate);
    Terminate(info.userPolicyFile);
    Terminate(info.authMediaName);
    Terminate(info.userComment);
    Terminate(info.policyComment);
    Terminate(info.winStationName);
}

void TerminateRecordTexts(ZEVAERRORINFO& info) {
    Terminate(info.agentErrCode);
}

void TerminateRecordTexts(ZEVAAGENTINFO& info) {
    Terminate(info.admpwd);
}
