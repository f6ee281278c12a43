# Taro logs on with his product password. His product user passes; then, just
# as the logon screen hands the Windows logon to the security authority, the
# machine's host stops answering. The logon screen gives up after its call's
# bound (two minutes, not scaled) and the tile says the Windows logon failed;
# nobody is logged on, not even once the host goes on.
timeout 30
hold submission lsa-release
expect-window "Quillmarセキュリティ認証"
fill Quillmarユーザ名 Taro
fill パスワード taro-pw
press OK
timeout 150
expect "Windowsログオンに失敗しました。(C0020017)"
expect-no-logon
