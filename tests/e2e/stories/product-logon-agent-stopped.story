# The agent service has stopped and nothing starts it again. The logon screen
# waits for it as long as it may, then shows the product's dialog all the same;
# the dialog's first attempt to reach the agent (it asks once a second whether
# a device has signed someone on) finds it gone: the dialog says the agent can
# not be started and that the PC shuts down, and nobody is logged on.
timeout 30
expect-window "Quillmarセキュリティ認証"
expect "クライアントエージェントを開始できないため、ログインできません。シャットダウンします。"
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-no-logon
