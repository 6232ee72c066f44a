# cmake -DLANGUAGES=de;fr -DMO_DIR=dir -DOUT=file.cpp -P EmbedCatalogues.cmake
# Writes the definition of tf::built_in_catalogues() with the bytes of each MO_DIR/LANG.mo.
set(body "")
set(table "")
foreach(lang ${LANGUAGES})
  file(READ "${MO_DIR}/${lang}.mo" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char k_${lang}[] = {\n${bytes}};\n")
  string(APPEND table "      {\"${lang}\", k_${lang}, ${size}},\n")
endforeach()
set(text "// Generated from po/*.po by cmake/EmbedCatalogues.cmake; do not edit.
#include \"base/catalogue.h\"

namespace tf {
namespace {
${body}}  // namespace

const std::vector<BuiltInCatalogue>& built_in_catalogues() {
  static const std::vector<BuiltInCatalogue> all = {
${table}  };
  return all;
}

}  // namespace tf
")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
