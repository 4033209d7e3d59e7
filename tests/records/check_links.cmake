# Fails when the link rule of a program (LINK_RULE, the Makefile generators'
# link.txt) names a library matching FORBIDDEN. The program itself would not
# show it: the toolchain links shared libraries only as needed.
if(NOT EXISTS ${LINK_RULE})
  message("no link rule at ${LINK_RULE} (another generator): nothing to check")
  return()
endif()
file(READ ${LINK_RULE} rule)
string(STRIP "${rule}" rule)
message(STATUS "link line: ${rule}")
separate_arguments(words UNIX_COMMAND "${rule}")
foreach(word IN LISTS words)
  get_filename_component(name "${word}" NAME)
  if(name MATCHES "${FORBIDDEN}")
    message(FATAL_ERROR "the program links ${word}, which it has no use for")
  endif()
endforeach()
