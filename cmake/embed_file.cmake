# Run as a script: writes OUT, a C++ source with the bytes of IN under the name SYMBOL.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "extern \"C\" {\n"
  "alignas(64) extern const unsigned char ${SYMBOL}[${size} + 1] = {\n${body}0};\n"
  "extern const unsigned int ${SYMBOL}_size = ${size};\n"
  "}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
