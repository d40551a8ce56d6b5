# cmake -DINPUT=<file.glsl> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_glsl.cmake
# Writes a C++ source defining `const char* zem::<name>()`, which returns the whole text of
# the GLSL file, so that the library carries its shader sources without reading files.
file(READ "${INPUT}" text)
set(delimiter "hv_glsl")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "namespace zem {\n"
  "const char* ${FUNCTION}() {\n"
  "    static const char text[] = R\"${delimiter}(${text})${delimiter}\";\n"
  "    return text;\n"
  "}\n"
  "} // namespace zem\n")
