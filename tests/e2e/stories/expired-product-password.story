# Taro has not changed his product password for longer than the password
# period allows. At logon the dialog tells him it has expired and opens the
# password change; he changes it and logs on with the new password.
timeout 30
expect-window "Quillmarセキュリティ認証"
# The product user id field (111) and the password field (112) of the dialog.
type-control 111 Taro
type-control 112 taro-pw
press OK
expect "パスワードの有効期限が切れています。パスワードを変更してください。"
press OK
expect-window "Quillmarパスワードの変更"
# The old password (112), the new one (113) and the new one again (114).
type-control 112 taro-pw
type-control 113 taro-new-pw
type-control 114 taro-new-pw
press OK
expect "パスワードは変更されました。"
press OK
expect-no-window "Quillmarパスワードの変更"
type-control 111 Taro
type-control 112 taro-new-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-logon
