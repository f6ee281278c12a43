# Taro comes back to his locked PC, but the agent can not read its user file:
# the dialog shows the agent's error answer (the unlock call has no code of its
# own: FFFFF) and that the session is logged off, and it is.
timeout 30
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
expect "クライアントエージェントでエラーが発生したため、ログインできません。ログオフします。(FFFFF)"
press OK
expect-no-window "Quillmarセキュリティ認証"
expect-no-logon
