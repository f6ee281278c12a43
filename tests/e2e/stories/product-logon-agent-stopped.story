# The agent service has stopped and nothing starts it again. The logon screen
# waits for it as long as it may, then shows the product's dialog all the same;
# when Taro presses OK it says the agent can not be started and that the PC
# shuts down, and nobody is logged on.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "クライアントエージェントを開始できないため、ログインできません。シャットダウンします。"
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-no-logon
