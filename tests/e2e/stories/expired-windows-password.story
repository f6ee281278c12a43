# Taro logs on with his product password, but the Windows password his product
# user signs on with has expired. He is asked to change it; the dialog already
# holds the old one, he types the new one twice and is logged on with it.
timeout 30
expect-window "Quillmarセキュリティ認証"
# The product user id field (111) and the password field (112) of the dialog.
type-control 111 Taro
type-control 112 taro-pw
press OK
expect "パスワードの有効期限が切れているか、"
press OK
expect-window "Windowsパスワード変更"
# The new Windows password (113) and the new one again (114).
type-control 113 Summer-2026
type-control 114 Summer-2026
press OK
expect "パスワードは変更されました。"
press OK
expect-no-window "Windowsパスワード変更"
expect-logon
