// The user information file: every product user with password digest, single
// sign-on account, policy assignment, validity period and registered media, one
// user per line of a sealed text file. A manager loads the file, works on its
// lines and writes the whole file back after every change; it lives for one
// call of the agent interface, whose lock it relies on.
//
// Loading shares the lines of the version of the file this process read last
// as long as the file is still that version; a manager copies them the first
// time it changes one, so its change is seen by nobody else until it is
// written to the file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Types.h"
#include "Store/CZevaUserSnapshot.h"
#include "Store/ZevaDataStore.h"

// Field positions of a user line.
enum UserMngField : int {
    UMF_USERID = 0,
    UMF_PASSWDHASH,
    UMF_WINUSERNAME,
    UMF_WINUSERPASSWD,
    UMF_WINDOMAINNAME,
    UMF_POLICYNAME,
    UMF_POLICYFILE,
    UMF_STARTDATE,
    UMF_ENDDATE,
    UMF_USERPOLICYFILE,
    UMF_SSO,
    UMF_AUTH,
    UMF_AUTHMEDIATYPE,
    UMF_AUTHMEDIANAME,
    UMF_PASSWDDATE,
    UMF_USERCOMMENT,
    UMF_POLICYCOMMENT,
    UMF_MEDIALIST,
    UMF_FIELD_COUNT
};

// One user as the file holds it, decoded.
struct UserMngInfRec {
    std::u16string userId;
    std::u16string passwdHash;
    std::u16string winUserName;
    std::u16string winUserPasswd;
    std::u16string winDomainName;
    std::u16string policyName;
    std::u16string policyFile;
    std::u16string startDate;
    std::u16string endDate;
    std::u16string userPolicyFile;
    int sso = 0;
    int auth = 0;
    DWORD authMediaType = 0;
    std::u16string authMediaName;
    std::u16string passwdDate;
    std::u16string userComment;
    std::u16string policyComment;
    // The registered media in their stored form: "name:id" entries separated by
    // ";", both parts Base64.
    std::u16string mediaList;
};

// A medium to register: the user's name for it and its identifier.
struct UserMediaInfRec {
    std::u16string entryName;
    BYTE mediaId[ZEVA_MEDIAID_SIZE] = {};
};

class CZevaUserManager {
public:
    // The callback receives the records of a failed write (may be null).
    explicit CZevaUserManager(SecurityReportCallback reportCallback = nullptr);

    // Reads the user file. 0, or 1 when it cannot be read.
    DWORD LoadUserInfo();

    DWORD AddUserMngInfRec(const UserMngInfRec& rec);
    DWORD UpdateUserMngInfRec(const UserMngInfRec& rec);
    DWORD UpdateAUUserMngInfRec(const UserMngInfRec& rec, int clearMedia);
    DWORD DelUserMngInfRec(const std::u16string& userId);

    DWORD GetUserInfo(const std::u16string& userId, UserMngInfRec& rec) const;
    DWORD GetUserInfoFromMedia(const BYTE mediaId[ZEVA_MEDIAID_SIZE], UserMngInfRec& rec) const;
    DWORD GetUserInfoFromCount(int count, UserMngInfRec& rec) const;
    size_t GetUserCount() const { return m_users->Lines().size(); }

    DWORD SetSSOUser(const std::u16string& userId, const std::u16string& winUserName,
                     const std::u16string& winUserPasswd, const std::u16string& winDomainName);

    DWORD AddAuthMedia(const std::u16string& userId, const UserMediaInfRec& media);
    DWORD DeleteAuthMedia(const std::u16string& userId, const std::u16string& entryName);
    DWORD GetAuthMediaNameList(const std::u16string& userId, std::vector<std::u16string>& names) const;
    bool IsMediaEntry(const std::u16string& userId) const;
    DWORD GetMediaDetail(const std::u16string& userId, const std::u16string& entryName,
                         BYTE mediaId[ZEVA_MEDIAID_SIZE]) const;

    // 0, 1 old password wrong, 8 new password shorter than minLength, 9 other failure.
    DWORD PasswordChange(const std::u16string& userId, const std::u16string& oldPasswd,
                         const std::u16string& newPasswd, int checkFlag, int& minLength);
    DWORD AdminPasswordChange(const std::u16string& userId, const std::u16string& passwdHash);

    // status 1 while today lies in the user's own policy period, else 0.
    DWORD GetRecommendPolicyStatus(const std::u16string& userId, int& status) const;

    // Switches every ordinary user to fingerprint authentication; false when the
    // file could not be written.
    bool ConvertToFingerAuth();

    // Finds the first line whose field equals the key: field UMF_MEDIALIST
    // compares the identifiers of the media entries exactly, any other field
    // compares without regard to case. index is the line, or the number of
    // lines when none matched.
    BOOL SearchVecUser(std::u16string_view key, int field, size_t& index) const;

    // Encodes a record as one line (18 fields); 1 when a field cannot be stored.
    DWORD UserInfoToWstr(const UserMngInfRec& rec, std::u16string& line) const;
    // Decodes one line; 1 when it is not a well-formed user line.
    DWORD VecToUserInfo(const std::u16string& line, UserMngInfRec& rec) const;

    // A text field as the line stores it: ANSI code page, then Base64. false when
    // the text does not convert or the result would be too long.
    static bool EncodeField(std::u16string_view text, std::u16string& encoded);
    static bool DecodeField(std::u16string_view encoded, std::u16string& text);
    // The stored digest text of a password: Base64 of its digest; empty on failure.
    static std::u16string HashToText(const std::u16string& password);

private:
    // Splits a line into its 18 fields; false for any other count.
    static bool SplitLine(std::u16string_view line, std::vector<std::u16string>& fields);
    // Encodes the fields of a record into the 18 stored fields.
    bool EncodeRecord(const UserMngInfRec& rec, std::vector<std::u16string>& fields) const;
    // Finds a user line by id and splits it; 2 not found, 1 not well formed.
    DWORD FindUserFields(const std::u16string& userId, size_t& index,
                         std::vector<std::u16string>& fields) const;
    // Makes the changed lines this manager's own and seals them into the user
    // file; 0 or 1.
    DWORD WriteBack(std::vector<std::u16string> lines);
    const std::vector<std::u16string>& Lines() const { return m_users->Lines(); }

    // The lines as loaded or as this manager last changed them; never null.
    std::shared_ptr<const CZevaUserSnapshot> m_users;
    SecurityReportCallback m_reportCallback;
};
