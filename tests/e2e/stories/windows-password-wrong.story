# Hanako mistypes her Windows password: the tile says so and nobody is logged on.
expect-window Logon
type "Windows ユーザ名" hanako
type "Windows パスワード" Spring-2025
submit
expect "Logon refused (0xC000006D)"
expect-no-logon
