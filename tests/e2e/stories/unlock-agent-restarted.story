# The agent was killed while Taro's PC was locked and the service manager
# started it again, without his login. His product user and password still
# pass, but the agent has no Windows password to unlock with: the tile says so
# instead of handing Windows an unlock that can only be refused, and stays
# usable: he types his Windows password there and the PC unlocks.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "Windowsのパスワードを取得できないため、自動でロックを解除できません。"
press OK
expect-no-window "Windows認証エラー"
type "Windows パスワード" Spring-2026
submit
expect-unlock
