// zevactl's commands of a logon as the logon screen and Windows drive it:
// authenticate a product user, tell the agent that Windows logged the user on
// (or did not, or logged off), ask it to log a session off, unlock. Each prints
// what the agent answered, with the meaning of its error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Interface/IZevaAgentCom.h"
#include "Platform/Types.h"

struct ZevactlAuthRequest {
    std::string userId;
    std::string password;
    std::int32_t sessionId = -1;
    bool notice = false;
    bool remote = false;
    std::optional<std::string> mediumHex; // 64 hex digits: the medium named by its id
    std::string deviceName;               // the reader or fingerprint unit the medium was read on
};

struct ZevactlWindowsLogon {
    std::string winDomain;
    std::string winUser;
    std::string winPassword;
    std::int32_t sessionId = -1;
    bool remote = false;
};

class ZevactlLogonCommands {
public:
    ZevactlLogonCommands(IZevaAgentCom& agent, bool json, std::ostream& out, std::ostream& err);

    // Each returns zevactl's exit code.
    int Authenticate(const ZevactlAuthRequest& request);
    int Unlock(const ZevactlAuthRequest& request);
    // The login record in force (ZEVAGetLoginInfomation) is the one handed on.
    int LoginNotify(const ZevactlWindowsLogon& logon);
    int LoginCancel();
    int LogoutNotify(const std::string& winDomain, const std::string& winUser);
    int MakeLogout(std::int32_t sessionId, bool keepAuth);

    // What an errId of authentication means; what a five-character code's stage says.
    static const char* ErrIdMeaning(std::int32_t errId);
    static std::string AgentErrCodeMeaning(const std::string& code);

private:
    int Report(const char* method, HRESULT hr, std::optional<std::int32_t> errId, const std::string& code,
               const std::string& userId);

    IZevaAgentCom& m_agent;
    bool m_json;
    std::ostream& m_out;
    std::ostream& m_err;
};
