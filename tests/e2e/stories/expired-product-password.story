# Taro has not changed his product password for longer than the password
# period allows. At logon the dialog tells him it has expired and opens the
# password change; he changes it and is logged on with the new password.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "パスワードの有効期限が切れています。パスワードを変更してください。"
press OK
expect-window "Quillmarパスワードの変更"
fill 古いパスワード taro-pw
fill 新しいパスワード taro-new-pw
fill 新しいパスワードの確認入力 taro-new-pw
press OK
expect "パスワードは変更されました。"
press OK
expect-no-window "Quillmarパスワードの変更"
# The dialog authenticates him with the new password by itself.
expect-no-window "Quillmarセキュリティ認証"
expect-logon
