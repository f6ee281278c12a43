// The fixed layout of the product's tile: seven fields, their descriptors and
// the states they start in.
#pragma once

#include <array>

#include "Platform/CredUi.h"

enum ZEVA_FIELD_ID : DWORD {
    ZFI_TILEIMAGE = 0,
    ZFI_LARGE_TEXT = 1,
    ZFI_SMALL_TEXT = 2,
    ZFI_USERNAME = 3, // the Windows user name
    ZFI_PASSWORD = 4, // the Windows password
    ZFI_DOMAIN = 5,   // the domain to log on to
    ZFI_SUBMIT_BUTTON = 6,
    ZFI_NUM_FIELDS = 7,
};

// The state a field starts in: where it is shown and how it takes input.
struct ZevaFieldStatePair {
    plat::credui::CREDENTIAL_PROVIDER_FIELD_STATE cpfs;
    plat::credui::CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis;
};

// A descriptor as the table keeps it (the label is copied into task memory when
// the logon screen asks for it).
struct ZevaFieldDescriptor {
    DWORD dwFieldID;
    plat::credui::CREDENTIAL_PROVIDER_FIELD_TYPE cpft;
    const char16_t* label;
};

inline constexpr std::array<ZevaFieldDescriptor, ZFI_NUM_FIELDS> s_rgCredProvFieldDescriptors = {{
    {ZFI_TILEIMAGE, plat::credui::CPFT_TILE_IMAGE, u"Image"},
    {ZFI_LARGE_TEXT, plat::credui::CPFT_LARGE_TEXT, u"Windows"},
    {ZFI_SMALL_TEXT, plat::credui::CPFT_SMALL_TEXT, u"Quillmar"},
    {ZFI_USERNAME, plat::credui::CPFT_EDIT_TEXT, u"Windows ユーザ名"},
    {ZFI_PASSWORD, plat::credui::CPFT_PASSWORD_TEXT, u"Windows パスワード"},
    {ZFI_DOMAIN, plat::credui::CPFT_EDIT_TEXT, u"ログオン先"},
    {ZFI_SUBMIT_BUTTON, plat::credui::CPFT_SUBMIT_BUTTON, u"Submit"},
}};

inline constexpr std::array<ZevaFieldStatePair, ZFI_NUM_FIELDS> s_rgFieldStatePairs = {{
    {plat::credui::CPFS_DISPLAY_IN_BOTH, plat::credui::CPFIS_NONE},
    {plat::credui::CPFS_DISPLAY_IN_BOTH, plat::credui::CPFIS_NONE},
    {plat::credui::CPFS_HIDDEN, plat::credui::CPFIS_NONE},
    {plat::credui::CPFS_DISPLAY_IN_SELECTED_TILE, plat::credui::CPFIS_FOCUSED},
    {plat::credui::CPFS_DISPLAY_IN_SELECTED_TILE, plat::credui::CPFIS_NONE},
    {plat::credui::CPFS_DISPLAY_IN_SELECTED_TILE, plat::credui::CPFIS_NONE},
    {plat::credui::CPFS_DISPLAY_IN_SELECTED_TILE, plat::credui::CPFIS_NONE},
}};

// Each entry sits at the index of its own id, so an id indexes both tables.
constexpr bool FieldTableInOrder() {
    for (DWORD i = 0; i < ZFI_NUM_FIELDS; ++i) {
        if (s_rgCredProvFieldDescriptors[i].dwFieldID != i)
            return false;
    }
    return true;
}
static_assert(s_rgCredProvFieldDescriptors.size() == 7);
static_assert(s_rgFieldStatePairs.size() == s_rgCredProvFieldDescriptors.size());
static_assert(FieldTableInOrder());
static_assert(s_rgCredProvFieldDescriptors[ZFI_PASSWORD].cpft == plat::credui::CPFT_PASSWORD_TEXT);
static_assert(s_rgCredProvFieldDescriptors[ZFI_SUBMIT_BUTTON].cpft == plat::credui::CPFT_SUBMIT_BUTTON);
static_assert(s_rgFieldStatePairs[ZFI_USERNAME].cpfis == plat::credui::CPFIS_FOCUSED);
