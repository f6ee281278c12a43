# Hanako comes back to her locked PC and unlocks it with her Windows password.
expect-window "Unlock computer"
type "Windows ユーザ名" hanako
type "Windows パスワード" Spring-2026
submit
expect-unlock
