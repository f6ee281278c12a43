// How the records of the local security authority travel in host frames.
#pragma once

#include "HostMessageReader.h"
#include "HostMessageWriter.h"
#include "LsaAdmin.h"

namespace plat::host {

// Each Put must write the same fields in the same order as its Get reads them: text, text, U32.
inline HostMessageWriter& PutAccount(HostMessageWriter& writer, const lsa::AccountInfo& account) {
    return writer.PutText(account.user).PutText(account.domain).PutU32(account.flags);
}

// Stops at the first field that fails to read, so account may be left partly filled when this
// returns false.
inline bool GetAccount(HostMessageReader& reader, lsa::AccountInfo& account) {
    return reader.GetText(account.user) && reader.GetText(account.domain) && reader.GetU32(account.flags);
}

inline HostMessageWriter& PutDomainTrust(HostMessageWriter& writer, const lsa::DS_DOMAIN_TRUSTS& trust) {
    return writer.PutText(trust.NetbiosDomainName).PutText(trust.DnsDomainName).PutU32(trust.Flags);
}

inline bool GetDomainTrust(HostMessageReader& reader, lsa::DS_DOMAIN_TRUSTS& trust) {
    return reader.GetText(trust.NetbiosDomainName) && reader.GetText(trust.DnsDomainName) &&
           reader.GetU32(trust.Flags);
}

} // namespace plat::host
