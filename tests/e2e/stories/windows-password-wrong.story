# Hanako mistypes her Windows password: the tile says so and nobody is logged on.
expect-window Logon
type "Windows ユーザ名" hanako
type "Windows パスワード" Spring-2025
submit
expect "ユーザ名またはパスワードが正しくありません。"
expect-no-logon
