# Taro logs on with his product password, but the Windows password his product
# user signs on with has expired. He is asked to change it; the dialog already
# holds the old one, he types the new one twice and is logged on with it.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "パスワードの有効期限が切れているか、"
press OK
expect-window "Windowsパスワード変更"
fill 新しいパスワード Summer-2026
fill 新しいパスワードの確認入力 Summer-2026
press OK
expect "パスワードは変更されました。"
press OK
expect-no-window "Windowsパスワード変更"
expect-logon
