# Taro logs on (or unlocks his PC) with his product password. His product user
# passes; then, just before the logon screen hands the Windows logon to the
# security authority, the machine's host (and the authority with it) dies. The
# submission finds nobody to answer: the tile says the Windows logon failed,
# with the status, and nobody is logged on (a locked PC stays locked).
timeout 30
hold submission lsa-release
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "Windowsログオンに失敗しました。(C0020017)"
expect-no-logon
