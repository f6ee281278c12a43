# Someone mistypes Taro's product password once; the dialog says so, and his
# second try with the right password logs him on.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード wrong-pw
press OK
expect "Quillmarユーザ名またはパスワードが正しくありません。"
press OK
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-logon
