# The system libraries that the updater loads when it is first used instead of linking them
# (see src/update/system_libraries.h): their headers only, and the absolute path of the library
# file, which the program is built to open and nothing else.
#
#   vossel_late_library(<name> <pkg-config module> <file name of the interface version>)
#
# gives the interface target vossel_late_<name> (include folders and compile flags, no link) and
# the variable VOSSEL_<NAME>_LIBRARY_PATH. The path is the library folder that pkg-config names,
# so a build for another distribution's layout finds its own; a build machine without the file
# there cannot make a program that works, and stops here.
function(vossel_late_library name module file)
  string(TOUPPER ${name} upper)
  pkg_check_modules(VOSSEL_LATE_${upper} REQUIRED ${module})
  pkg_get_variable(libdir ${module} libdir)
  set(path ${libdir}/${file})
  if(NOT IS_ABSOLUTE ${path} OR NOT EXISTS ${path})
    message(FATAL_ERROR "${module} has no ${file} in its library folder ${libdir}")
  endif()
  add_library(vossel_late_${name} INTERFACE)
  target_include_directories(vossel_late_${name} SYSTEM INTERFACE ${VOSSEL_LATE_${upper}_INCLUDE_DIRS})
  target_compile_options(vossel_late_${name} INTERFACE ${VOSSEL_LATE_${upper}_CFLAGS_OTHER})
  set(VOSSEL_${upper}_LIBRARY_PATH ${path} PARENT_SCOPE)
endfunction()
