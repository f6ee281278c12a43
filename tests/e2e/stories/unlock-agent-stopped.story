# Taro comes back to his locked PC, but the agent service has stopped for good.
# The product's dialog still opens; its first attempt to reach the agent finds
# it gone: the dialog says the agent can not be started and that his session is
# logged off, and it is.
timeout 30
expect-window "Quillmarセキュリティ認証"
expect "クライアントエージェントを開始できないため、ログインできません。ログオフします。"
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-no-logon
