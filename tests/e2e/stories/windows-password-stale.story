# Taro logs on (or unlocks his PC) with his product password, but hanako's Windows password was
# changed behind the product's back: Windows refuses the stored one, the tile
# says so, nobody is logged on (a locked PC stays locked).
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "ユーザ名またはパスワードが正しくありません。"
expect-no-logon
