# Packs files into a target as constant byte arrays, so that the program carries them inside its
# binary and never looks for them on disk at run time.
#
#   vossel_embed_files(<target> <symbol> <file>...)
#
# defines `std::span<const std::uint8_t> <symbol>()` in namespace vossel::embedded, holding the
# files' bytes one after the other (a script written in parts is joined this way); the
# declaration lives in the header "embedded/<symbol>.h" under the generated include folder.
function(vossel_embed_files target symbol)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/${symbol}.cpp)
  set(out_h ${out_dir}/${symbol}.h)
  # A list cannot cross the command line whole: its parts travel joined by "|".
  list(JOIN ARGN "|" inputs)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${inputs} -DSYMBOL=${symbol} -DOUT_CPP=${out_cpp}
            -DOUT_H=${out_h} -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
endfunction()
