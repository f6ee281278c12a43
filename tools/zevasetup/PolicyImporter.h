// Imports a user policy import file into an installed agent's data store: the
// profile, one policy file per user and the users' records, the way the agent
// registers users from such a file.
#pragma once

#include <ostream>
#include <string>

#include "Platform/Types.h"

class CZevaUserManager;
class CZevaUserPolicy;
struct ZevaImportUser;

class PolicyImporter {
public:
    PolicyImporter(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

    // 0 on success, 1 with a message on failure. The agent's configuration must be in place.
    int Import(const std::string& importFile);

private:
    // Writes the user's policy file and stores the user's record; false with a message.
    bool ImportUser(const ZevaImportUser& user, CZevaUserPolicy& userPolicy, CZevaUserManager& users,
                    const std::u16string& installDir);
    bool Fail(const std::string& message);

    std::ostream& m_out;
    std::ostream& m_err;
};
