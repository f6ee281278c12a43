# Taro logs on (or unlocks his PC) with his product password, but the Windows account his product
# user signs on as (hanako) is locked out: the tile says so, nobody is logged on (a locked PC stays locked).
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "参照されたアカウントは現在ロックアウトされているため、ログオンできない可能性があります。"
expect-no-logon
