# Taro's PC is locked. Jiro tries to unlock it with his own product user and
# password: the dialog refuses him as it would a wrong password, and the PC
# stays locked. Taro comes back and unlocks it himself.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Jiro
fill パスワード jiro-pw
press OK
expect "Quillmarユーザ名またはパスワードが正しくありません。"
press OK
expect-no-logon
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-unlock
