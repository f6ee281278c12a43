# At the logon screen the installed provider first asks for the product user:
# its logon dialog opens over the tile, and no Windows logon happens meanwhile.
expect-window "Quillmarセキュリティ認証"
expect "Quillmarユーザ名(&U)"
expect-no-logon
