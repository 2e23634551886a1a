# The flags a distribution builds its packages with, as dpkg-buildflags gives them: fortified
# functions of the C library, the stack protector, a relocation table made read-only and bound
# before the program starts, a position-independent program, format-string warnings, and the
# source folder's path written relative to it, so that no build folder reaches the binary.
#
#   option VOSSEL_DISTRIBUTION_FLAGS, on in the release presets
#
# They apply to every target defined after this file is included. Only the hardening features
# are asked for beyond dpkg's defaults; whatever else the machine's dpkg configuration adds (a
# DEB_BUILD_OPTIONS of the environment, say) comes along, as it would in a package build.
option(VOSSEL_DISTRIBUTION_FLAGS "Build with the flags of dpkg-buildflags (hardening, no build paths)"
       OFF)
if(VOSSEL_DISTRIBUTION_FLAGS)
  find_program(VOSSEL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  # dpkg-buildflags maps the folder it runs in to ".", so it runs in the source folder.
  function(vossel_dpkg_buildflags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${VOSSEL_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  vossel_dpkg_buildflags(CPPFLAGS vossel_cppflags)
  vossel_dpkg_buildflags(CFLAGS vossel_cflags)
  vossel_dpkg_buildflags(CXXFLAGS vossel_cxxflags)
  vossel_dpkg_buildflags(LDFLAGS vossel_ldflags)
  add_compile_options(${vossel_cppflags})
  foreach(flag ${vossel_cflags})
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
  endforeach()
  foreach(flag ${vossel_cxxflags})
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  add_link_options(${vossel_ldflags})
  message(STATUS "Distribution flags: ${vossel_cppflags} ${vossel_cxxflags} ${vossel_ldflags}")
endif()
