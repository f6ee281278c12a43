# Taro's PC is locked and Taro is away. The administrator unlocks it with the
# product's administrator user "zeadmin".
timeout 30
expect-window "Quillmarセキュリティ認証"
# The product user id field (111) and the password field (112) of the dialog.
type-control 111 zeadmin
type-control 112 admin-pw
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-unlock
