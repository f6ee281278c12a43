# In a remote desktop session, someone tries Taro's product user with wrong
# passwords. After the fourth failure the dialog is locked for a while (185 to
# 210 seconds; the test's clock runs faster) but the PC stays on. Once the time
# has passed, Taro logs on with his right password.
timeout 30
expect-window "Quillmarセキュリティ認証"
# No shutdown from a remote session.
expect-no "シャットダウン(&S)"
fill Quillmarユーザ名 Taro
fill パスワード wrong-pw
press OK
expect "Quillmarユーザ名またはパスワードが正しくありません。"
press OK
fill Quillmarユーザ名 Taro
fill パスワード wrong-pw
press OK
expect "Quillmarユーザ名またはパスワードが正しくありません。"
press OK
fill Quillmarユーザ名 Taro
fill パスワード wrong-pw
press OK
expect "Quillmarユーザ名またはパスワードが正しくありません。"
press OK
fill Quillmarユーザ名 Taro
fill パスワード wrong-pw
press OK
expect "ロックアウトされているため、ログインできません。"
press OK
expect "ロックアウトされています。"
expect-no-logon
# The lock-out's time passes.
expect-no "ロックアウトされています。"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect-logon
