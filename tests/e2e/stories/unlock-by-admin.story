# Taro's PC is locked and Taro is away. The administrator unlocks it with the
# product's administrator user "zeadmin".
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 zeadmin
fill パスワード admin-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-unlock
