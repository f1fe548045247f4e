# Turns a PNG file into a C++ source defining logoPng / logoPngSize.
# Usage: cmake -DINPUT=file.png -DOUTPUT=file.cpp -P embed-png.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from resources/logo.png by tools/embed-png.cmake; do not edit.
#include \"resources/Logo.h\"

const unsigned char logoPng[] = {
    ${bytes}
};
const int logoPngSize = ${byteCount};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
