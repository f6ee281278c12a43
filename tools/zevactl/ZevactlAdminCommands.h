// zevactl's administration commands: list, show, add and delete product users,
// set their Windows single-sign-on account, list and delete their media, and
// change a password. Each prints what the agent answered; a refusal names the
// result code and what it means.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "Interface/IZevaAgentCom.h"
#include "Platform/Types.h"

// Where the result codes of an administration method come from.
enum class ZevactlAdminMethod { UserStore, Media, Password };

class ZevactlAdminCommands {
public:
    ZevactlAdminCommands(IZevaAgentCom& agent, bool json, std::ostream& out, std::ostream& err);

    // Each returns zevactl's exit code.
    int Users();
    int UserShow(const std::string& userId);
    int UserDelete(const std::string& userId);
    int UserSso(const std::string& userId, const std::string& winUser, const std::string& winDomain,
                const std::string& winPassword);
    // ids: one user id, or several separated by TAB. mode 0 add, 1 add checking
    // the password against the file, 2 update.
    int UserAdd(const std::string& ids, std::int32_t mode, const std::string& password,
                const std::string& userPolicyFile);
    // Registers the one medium of the user's kind at the PC under the name.
    int MediaAddFromReader(const std::string& userId, const std::string& name);
    int MediaList(const std::string& userId);
    int MediaDelete(const std::string& userId, const std::string& name);
    int Passwd(const std::string& userId, const std::string& oldPassword, const std::string& newPassword);

    // What a result code of the agent's administration methods means.
    static const char* ResultMeaning(ZevactlAdminMethod method, std::int32_t code);

private:
    int Refused(const char* method, HRESULT hr, std::int32_t errId, ZevactlAdminMethod kind);

    IZevaAgentCom& m_agent;
    bool m_json;
    std::ostream& m_out;
    std::ostream& m_err;
};
