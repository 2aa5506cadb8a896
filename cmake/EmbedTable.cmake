# Turns a JSON file into a C++ source defining vek::embeddedEnglishTable().
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
"#include <string_view>\nnamespace vek {\nstatic const unsigned char kEnglish[] = {${bytes} 0};\n"
"std::string_view embeddedEnglishTable() {\n  return {reinterpret_cast<const char*>(kEnglish), sizeof(kEnglish) - 1};\n}\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
