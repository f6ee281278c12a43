# Taro's product password has expired. In the password change he first types
# a wrong old password: the dialog says so. He types the right one, the
# password is changed and he is logged on with the new one.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "パスワードの有効期限が切れています。パスワードを変更してください。"
press OK
expect-window "Quillmarパスワードの変更"
fill 古いパスワード wrong-pw
fill 新しいパスワード taro-new-pw
fill 新しいパスワードの確認入力 taro-new-pw
press OK
expect "古いパスワードが正しくありません。再度入力してください。パスワードを入力するときは大文字と小文字に注意してください。"
press OK
expect-no-window "Quillmarパスワード変更エラー"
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
