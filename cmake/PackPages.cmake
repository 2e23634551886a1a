# Packs the local pages and the window icon into the program at build time. Two small host tools
# do the work: pack_pages compresses the pages and records the digests of their inline scripts,
# png_to_rgba decodes the icon. Both rerun when their input or their own source changes.
#
#   vossel_pack_pages(<target> <pages folder> <page file name>...)
#     defines vossel::embedded::packed_pages() ("embedded/packed_pages.h")
#   vossel_embed_window_icon(<target> <png>)
#     defines vossel::embedded::window_icon_rgba() ("embedded/window_icon_rgba.h")

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_package(PNG REQUIRED)

add_executable(vossel_pack_pages src/tools/pack_pages.cpp)
target_link_libraries(vossel_pack_pages PRIVATE vossel_warnings PkgConfig::BROTLIENC
                                                PkgConfig::LIBCRYPTO)

add_executable(vossel_png_to_rgba src/tools/png_to_rgba.cpp)
target_link_libraries(vossel_png_to_rgba PRIVATE vossel_warnings PNG::PNG)

function(vossel_pack_pages target folder)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/packed_pages.cpp)
  set(out_h ${out_dir}/packed_pages.h)
  # Every file of the folder, since a page may include any of them as a part.
  file(GLOB page_files CONFIGURE_DEPENDS ${folder}/*.html)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND vossel_pack_pages ${out_cpp} ${out_h} ${folder} ${ARGN}
    DEPENDS vossel_pack_pages ${page_files}
    COMMENT "Packing the local pages"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_h})
  target_link_libraries(${target} PRIVATE PkgConfig::BROTLIDEC)
endfunction()

function(vossel_embed_window_icon target png)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/window_icon_rgba.cpp)
  set(out_h ${out_dir}/window_icon_rgba.h)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND vossel_png_to_rgba ${png} ${out_cpp} ${out_h}
    DEPENDS vossel_png_to_rgba ${png}
    COMMENT "Decoding the window icon"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_h})
endfunction()
