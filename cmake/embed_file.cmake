# Script mode helper of vossel_embed_files: writes one .cpp/.h pair holding the bytes of INPUTS
# (files joined by "|"), one file after the other.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(hex "")
foreach(input IN LISTS inputs)
  file(READ ${input} part HEX)
  string(APPEND hex "${part}")
endforeach()
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT_H} "#pragma once\n#include <cstdint>\n#include <span>\n\n"
     "namespace vossel::embedded {\nstd::span<const std::uint8_t> ${SYMBOL}();\n}\n")
file(WRITE ${OUT_CPP} "#include \"embedded/${SYMBOL}.h\"\n\nnamespace vossel::embedded {\n"
     "namespace {\nconstexpr std::uint8_t kData[${size} + 1] = {${bytes}0};\n}\n"
     "std::span<const std::uint8_t> ${SYMBOL}() { return {kData, ${size}}; }\n}\n")
