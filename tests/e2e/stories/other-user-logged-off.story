# Jiro is still logged in with his product user when Taro sits down at the PC.
# Taro logs on; the dialog tells him Jiro is logged in and asks whether to log
# Jiro off. Taro says yes, Jiro is logged off, and Taro's logon continues.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "既に別のQuillmarユーザ:Jiroでログインしています。"
expect "現在ログイン中のユーザ:Jiroをログオフしますか？"
press はい
expect-no-window "Quillmarセキュリティ認証"
expect-logon
