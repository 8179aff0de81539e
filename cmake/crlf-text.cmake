# Writes the text file IN to OUT with every line ended by CR LF, as Windows'
# own editors expect: `cmake -DIN=<file> -DOUT=<file> -P crlf-text.cmake`.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
