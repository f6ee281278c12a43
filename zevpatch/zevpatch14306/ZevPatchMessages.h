// The texts the patch program shows and logs.
#pragma once

// Also the name of the empty value that RecordPatch stores under the Patch key.
inline constexpr char16_t ZEVPATCH_NAME[] = u"ZEVPATCH14306";
inline constexpr char16_t ZEVPATCH_CAPTION[] = u"Quillmar Vellisk";
// The Patch key sits under the product key; RecordPatch creates it when it is missing and deletes
// it again if storing the value fails.
inline constexpr char16_t ZEVPATCH_REG_PATCH_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Patch";
inline constexpr char16_t ZEVPATCH_REG_PRODUCT_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ";
// ReadInstallDirPath reads InstallDirPath from this key to build the bin directory.
inline constexpr char16_t ZEVPATCH_REG_CLIENT_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client";
// Starts with a backslash because it is appended to the Windows directory.
inline constexpr char16_t ZEVPATCH_LOG_FILE[] = u"\\zevsetup.log";
// The sub-block path that CheckModule gives VerQueryValue to read a module's file version string.
inline constexpr char16_t ZEVPATCH_FILE_VERSION[] = u"\\StringFileInfo\\041104b0\\FileVersion";

// A \n splits a text into lines in the message box; the log writes it as CR LF.
inline constexpr char16_t ZEVPATCH_MSG_BAD_ARGUMENT[] = u"引数が異なります。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_MSG_CONFIRM[] =
    u"ZEVPATCH14306を適用します。\nAdministratorsグループのユーザで実行してください。\n"
    u"パッチ適用後はコンピュータの再起動が必要です。";
inline constexpr char16_t ZEVPATCH_LOG_CANCELLED[] = u"ZEVPATCH14306の適用がキャンセルされました。";
inline constexpr char16_t ZEVPATCH_MSG_NOT_ADMIN[] = u"Administratorグループのユーザで実行してください。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_MSG_BAD_OS[] = u"現在ご使用のOSには適用できません。\n適用を中止します。";
// Unlike the too-old text, the too-new log text has no line break.
inline constexpr char16_t ZEVPATCH_LOG_VERSION_TOO_NEW[] =
    u"[ZEVPATCH14306]本モジュールは、現在ご使用のバージョンには適用できません。適用を中止します。";
inline constexpr char16_t ZEVPATCH_LOG_VERSION_TOO_OLD[] =
    u"[ZEVPATCH14306]本モジュールは、現在ご使用のバージョンには適用できません。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_MSG_BAD_VERSION[] =
    u"本モジュールは、現在ご使用のバージョンには適用できません。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_MSG_NO_MODULE[] = u"適用先モジュールが存在しません。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_LOG_MODULE_TOO_NEW[] =
    u"[ZEVPATCH14306]本モジュールは、現在ご使用のバージョンには適用できません。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_LOG_STARTED[] = u"ZEVPATCH14306の適用を開始しました。";
inline constexpr char16_t ZEVPATCH_LOG_APPLIED[] = u"ZEVPATCH14306を適用しました。";
inline constexpr char16_t ZEVPATCH_MSG_APPLIED[] = u"ZEVPATCH14306を適用しました。\nコンピュータを再起動してください。";
inline constexpr char16_t ZEVPATCH_LOG_ALREADY_APPLIED[] = u"[ZEVPATCH14306]ZEVPATCH14306は既に適用されています。";
inline constexpr char16_t ZEVPATCH_MSG_ALREADY_APPLIED[] = u"本モジュールは、既に適用されています。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_LOG_FAILED[] = u"ZEVPATCH14306の適用に失敗しました。";
inline constexpr char16_t ZEVPATCH_MSG_INTERNAL[] = u"内部エラーが発生しました。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_MSG_RECORD_FAILED[] = u"適用情報の登録に失敗しました。\n適用を中止します。";
inline constexpr char16_t ZEVPATCH_MSG_ROLLBACK_FAILED[] = u"適用情報のロールバックに失敗しました。\n適用を中止します。";
