# Taro locked his PC while away. He comes back, the product's dialog asks for
# his product user and password, and the PC unlocks for him.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-unlock
