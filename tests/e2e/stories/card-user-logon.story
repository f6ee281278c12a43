# The product's logon dialog waits for a product user; Hanako puts her IC card
# on the reader and the dialog authenticates her by itself. She then logs on to
# Windows from the product's tile.
timeout 30
expect-window "Quillmarセキュリティ認証"
card-on c4a1e5d00000000000000000000000000000000000000000000000000000beef
expect-no-window "Quillmarセキュリティ認証"
expect-window Logon
type "Windows ユーザ名" hanako.w
type "Windows パスワード" Spring-2026
submit
expect-logon
