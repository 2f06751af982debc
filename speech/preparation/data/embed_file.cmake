# cmake -DINPUT=FILE -DOUTPUT=CPP -DNAME=FUNCTION -P embed_file.cmake: writes a C++ file
# whose function NAME (namespace Tesselink::Asr) returns the bytes of FILE.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}.\n"
  "#include <string_view>\n"
  "namespace Tesselink::Asr {\n"
  "namespace {\nconstexpr char kBytes[] = {${bytes} 0};\n}  // namespace\n"
  "std::string_view ${NAME}() { return {kBytes, ${size}}; }\n"
  "}  // namespace Tesselink::Asr\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
