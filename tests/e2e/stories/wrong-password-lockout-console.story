# At the office PC's console, someone tries Taro's product user with wrong
# passwords. Three times the dialog says the user or password is wrong; the
# fourth time Taro's user is locked out and the PC shuts down.
timeout 30
expect-window "Quillmarセキュリティ認証"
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
expect "ロックアウトされているため、ログインできません。シャットダウンします。"
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-no-logon
