# The agent was killed while Taro's PC was locked and the service manager
# started it again, without his login. His product user and password still
# pass, but the Windows unlock that follows is refused and the tile says so;
# the tile stays usable: he types his Windows password there and the PC unlocks.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "ユーザ名またはパスワードが正しくありません。"
type "Windows パスワード" Spring-2026
submit
expect-unlock
