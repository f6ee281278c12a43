# Taro locked his PC while away. He comes back, the product's dialog asks for
# his product user and password, and the PC unlocks for him.
timeout 30
expect-window "Quillmarセキュリティ認証"
# The product user id field (111) and the password field (112) of the dialog.
type-control 111 Taro
type-control 112 taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-unlock
