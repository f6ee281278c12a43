# Taro logs on (or unlocks his PC) with his product password. His product user
# passes; then, before the tile has checked and packed the Windows logon, the
# machine's host (and the security authority with it) dies. The tile can not
# make the logon (the authentication package is not found) and hands nothing to
# Windows: the logon screen says the logon could not be completed, and nobody
# is logged on (a locked PC stays locked).
timeout 30
hold serialization lsa-release
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "The logon could not be completed (0xD0020017)"
expect-no-logon
