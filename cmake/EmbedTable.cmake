# SPDX-License-Identifier: GPL-3.0-or-later
# Turns a JSON file into a C++ source defining vek::embedded${NAME}Table().
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
"#include <string_view>\nnamespace vek {\nstatic const unsigned char k${NAME}[] = {${bytes} 0};\n"
"std::string_view embedded${NAME}Table() {\n  return {reinterpret_cast<const char*>(k${NAME}), sizeof(k${NAME}) - 1};\n}\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
