// The agent's event-log messages: its message table, registered for the event
// source "zevaClientAgent" so that the event viewer can format the entries.
#pragma once

#include <array>

#include "Platform/Types.h"

constexpr DWORD MSG_AGENT_STARTED = 0x40005209;
constexpr DWORD MSG_AGENT_STOPPED = 0x4000520A;
constexpr DWORD MSG_SETTINGS_UPDATE_FAILED = 0xC000520B;
constexpr DWORD MSG_KEYSERVER_STATE_CHANGED = 0x4000520C;
constexpr DWORD MSG_KEYSERVER_EVENT = 0x4000520D;
constexpr DWORD MSG_KEYSERVER_HOST_NOT_FOUND = 0x4000520E;

struct ZevaAgentMessage {
    DWORD id;
    const char16_t* text;
};

// Every text ends with CR LF; %1 and %2 are the insertion strings.
inline constexpr std::array<ZevaAgentMessage, 6> g_ZevaAgentMessages{{
    {MSG_AGENT_STARTED, u"クライアントエージェントを起動しました。\r\n"},
    {MSG_AGENT_STOPPED, u"クライアントエージェントを停止しました。\r\n"},
    {MSG_SETTINGS_UPDATE_FAILED, u"設定情報の更新に失敗しました。%1\r\n"},
    {MSG_KEYSERVER_STATE_CHANGED, u"鍵サーバとの接続状態が変更されました。(%1)\r\n"},
    {MSG_KEYSERVER_EVENT, u"鍵サーバ(%1)との%2\r\n"},
    {MSG_KEYSERVER_HOST_NOT_FOUND, u"鍵サーバ(%1)のホスト名が見つかりませんでした。\r\n"},
}};
