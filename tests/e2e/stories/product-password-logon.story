# Taro sits down at the office PC. The product's logon dialog asks for his
# product user id and password; he types them and presses OK. His product user
# signs on to Windows for him (as hanako), so no Windows password is asked for.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-logon
