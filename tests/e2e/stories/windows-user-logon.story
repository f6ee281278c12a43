# Hanako sits down at the office PC and logs on to Windows from the product's tile.
expect-window Logon
type "Windows ユーザ名" hanako
type "Windows パスワード" Spring-2026
submit
expect-logon
