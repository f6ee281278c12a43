# Hanako's IC card is on the reader: the product's logon dialog authenticates
# her by itself, and she logs on to Windows from the product's tile.
timeout 30
expect-window Logon
expect-no "Quillmarユーザ名(&U)"
type "Windows ユーザ名" hanako.w
type "Windows パスワード" Spring-2026
submit
expect-logon
