// The one-call commands of zevactl: each calls one method of the agent and
// prints what it returned, or says that the agent refused.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Platform/Types.h"
#include "ZevactlSession.h"
#include "ZevactlValue.h"

class ZevactlCommands {
public:
    ZevactlCommands(IZevaAgentCom& agent, bool json, std::ostream& out, std::ostream& err);

    // Each returns zevactl's exit code.
    int LoginInfo();
    int AgentInfo();
    int Profile();
    int Policy(std::int32_t policyType, const std::string& userId);
    int PolicyInfo(const std::string& policyFile);
    int Products(const std::string& policyFile);
    int ApStatus();
    int NetworkUser();
    int SetNetworkUser(const std::string& userId, const std::string& password);
    int NetworkConf();
    int StopAll();
    // Registers a medium, named by its 64-hex-digit id, to a user.
    int AddMedia(const std::string& userId, const std::string& entryName, const std::string& mediumHex);

private:
    // Prints the answer of a method that returned S_OK.
    int Done(const ZevactlValue& value);
    // Reports a method that did not return S_OK, with its errId when it has one.
    // meaning, when given, says what the errId means.
    int NotDone(const char* method, HRESULT hr, std::optional<std::int32_t> errId = std::nullopt,
                const char* meaning = nullptr);

    IZevaAgentCom& m_agent;
    bool m_json;
    std::ostream& m_out;
    std::ostream& m_err;
};
