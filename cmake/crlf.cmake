# Copies the text file IN to OUT with CR LF line ends, for the archives
# whose readers open text in Notepad or on DOS.
#   cmake -DIN=file -DOUT=file -P crlf.cmake (the -D before the -P)
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
