# Taro logs on (or unlocks his PC) with his product password, but hanako may not log on at this
# computer's console: the tile says so, nobody is logged on (a locked PC stays locked).
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "ログオン失敗:要求された種類のログオンは、このコンピュータではユーザーに許可されていません。"
expect-no-logon
