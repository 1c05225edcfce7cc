# Writes a C++ source holding the page's compressed files as byte arrays.
# Run with cmake -P; inputs: OUT (the .cpp to write) and FILES, a list of
# "<key>=<compressed file>" pairs joined by "," (keys are paths below the app
# origin, such as /index.html).
string(REPLACE "," ";" pairs "${FILES}")
set(arrays "")
set(rows "")
set(i 0)
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} key)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  if(hex_len EQUAL 0)
    message(FATAL_ERROR "embed_page: ${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks every 24 bytes keep the generated file readable by tools.
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char file${i}[] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"${key}\", file${i}, sizeof file${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(text "// Generated from the page's files at build time; do not edit.
#include \"gtk/assets.h\"

namespace hollin {
namespace {
${arrays}
const PageFile kFiles[] = {
${rows}};
}  // namespace

std::span<const PageFile> embedded_page_files() { return kFiles; }

}  // namespace hollin
")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
