# Taro sits down at the office PC. The product's logon dialog asks for his
# product user id and password; he types them and presses OK. His product user
# signs on to Windows for him (as hanako), so no Windows password is asked for.
timeout 30
expect-window "Quillmarセキュリティ認証"
# The product user id field (111) and the password field (112) of the dialog.
type-control 111 Taro
type-control 112 taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-logon
