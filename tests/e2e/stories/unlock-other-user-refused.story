# Taro's PC is locked. Jiro tries to unlock it with his own product user and
# password: the dialog refuses him as it would a wrong password, and the PC
# stays locked. Taro comes back and unlocks it himself.
timeout 30
expect-window "Quillmarセキュリティ認証"
# The product user id field (111) and the password field (112) of the dialog.
type-control 111 Jiro
type-control 112 jiro-pw
press OK
expect "Quillmarユーザ名またはパスワードが正しくありません。"
press OK
expect-no-logon
type-control 111 Taro
type-control 112 taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-unlock
