# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DHEADER=<include> -P embed_binary.cmake
# Writes a C++ source that defines std::span<const unsigned char> zem::resources::<FUNCTION>()
# over the bytes of one file, whatever they hold (no terminator is added).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the byte list into lines of 32 bytes.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${name}; replace that file instead of editing this one.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace zem::resources {\n\n"
  "namespace {\n\n"
  "alignas(16) const unsigned char bytes[${size}] = {\n    ${bytes}};\n\n"
  "} // namespace\n\n"
  "std::span<const unsigned char> ${FUNCTION}() {\n"
  "    return {bytes, sizeof bytes};\n"
  "}\n\n"
  "} // namespace zem::resources\n")
# Only a changed file touches the output, so an unchanged build does not recompile it.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
