# cmake -DINPUT_DIR=<folder> -DOUTPUT=<file.cpp> -P embed_texts.cmake
# Writes a C++ source that defines zem::resources::preset_texts() (resources/preset_texts.h):
# every *.json of the folder, sorted by file name, as bytes with a terminating zero.
file(GLOB files LIST_DIRECTORIES false "${INPUT_DIR}/*.json")
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f ${files})
  get_filename_component(name "${f}" NAME)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the byte list into lines of 32 bytes.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const char text_${i}[] = {\n    ${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", text_${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT_DIR}; edit the files there instead.\n"
  "#include \"resources/preset_texts.h\"\n\n"
  "namespace zem::resources {\n\n"
  "namespace {\n\n"
  "${body}\n"
  "const EmbeddedText table[] = {\n${table}    {nullptr, nullptr, 0},\n};\n\n"
  "} // namespace\n\n"
  "std::span<const EmbeddedText> preset_texts() {\n"
  "    return {table, ${i}};\n"
  "}\n\n"
  "} // namespace zem::resources\n")
# Only a changed text touches the output, so an unchanged build does not recompile it.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
