# What a Windows user installs, made on the build machine from a Windows build
# (the mingw-w64 cross build) with CPack:
#
#   cpack -G ZIP    varscope-<version>-win64.zip: one folder to unpack anywhere
#   cpack -G NSIS   varscope-<version>-win64.exe: a 64-bit installer (Debian's
#                   makensis) with a Start-menu entry, an uninstaller and an
#                   entry in Add/Remove programs
#
# Both hold the Runtime component alone, flat in one folder:
#
#   varscope.exe, orvtool.exe   the programs (static; no DLL beside them)
#   tzdata/                     the IANA text database, which the library
#                               looks for beside the program
#
# Flat, not bin/: Windows programs live at the top of their folder under
# Program Files, a user unpacking the ZIP sees the programs at once, and there
# is no lib/ or share/ to keep apart from them. Never in either: the stand-in
# libsh64.dll (the control system brings its own, and one beside varscope.exe
# would be loaded instead of it), and the Development component.
include_guard(GLOBAL)

# The Windows resources of a program: the icon (the first in the file, which
# Explorer, the task bar and shortcuts show) and a VERSIONINFO with the
# project's version, from packaging/varscope.rc.in.
#
#   orv_windows_resources(<target> ICON <file.ico> DESCRIPTION <text>)
function(orv_windows_resources target)
  cmake_parse_arguments(ARG "" "ICON;DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT ARG_ICON OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "orv_windows_resources(${target}): ICON and DESCRIPTION are required")
  endif()
  # VERSIONINFO wants four numbers; the project's version may have two.
  set(numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," ORV_RC_VERSION_COMMAS)
  get_filename_component(ORV_RC_ICON ${ARG_ICON} ABSOLUTE)
  set(ORV_RC_NAME ${target})
  set(ORV_RC_DESCRIPTION ${ARG_DESCRIPTION})
  set(ORV_RC_COMPANY "varscope developers")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/varscope.rc.in ${rc} @ONLY)
  # windres reads the icon when it compiles: a new icon must rebuild it.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ORV_RC_ICON})
  target_sources(${target} PRIVATE ${rc})
endfunction()

# The CPack settings of the Windows packages; OrvInstall.cmake calls this
# before include(CPack).
macro(orv_windows_package)
  if(NOT ORV_TZDATA_DIR)
    message(WARNING "ORV_TZDATA_DIR is not set: the Windows packages would lack the tzdata "
                    "folder that the programs read time zones from, and cpack refuses them")
  endif()
  set(CPACK_GENERATOR ZIP NSIS)
  # The NSIS lines below hold backslashes and dollars: CPackConfig.cmake gets
  # them escaped, and cpack reads back exactly what is written here.
  set(CPACK_VERBATIM_VARIABLES ON)
  # The Runtime component only, as one plain tree: a monolithic install of
  # that component, so the ZIP has no component folder and the installer no
  # components page.
  set(CPACK_MONOLITHIC_INSTALL ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Runtime;/")
  set(CPACK_STRIP_FILES ON)  # with the toolchain's strip; the debug information stays in the build
  set(CPACK_PACKAGE_INSTALL_DIRECTORY varscope)  # C:\Program Files\varscope, without the version
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY varscope)
  # Refuses a staged tree that holds the stand-in (a libsh, plantsim), the
  # Development component, or no tzdata, before either package is made.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/check-windows-package.cmake)
  set(CPACK_ORV_PROGRAMS "")  # what the check expects at the top
  foreach(program orvtool varscope)
    if(TARGET ${program})
      list(APPEND CPACK_ORV_PROGRAMS ${program}.exe)
    endif()
  endforeach()

  # NSIS. The programs are 64-bit, and so is the installer: it runs where they
  # do, installs under the 64-bit Program Files and registers in the 64-bit
  # registry view, and Wine runs it without its 32-bit part.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_PACKAGE_NAME varscope)
  set(CPACK_NSIS_DISPLAY_NAME "varscope ${PROJECT_VERSION}")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/varscope.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/varscope.ico)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)  # no licence text to agree to
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)  # an upgrade replaces, never mixes
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  if(TARGET varscope)
    # Start menu: varscope\varscope.lnk with the program's icon and a tooltip,
    # started in the install folder (so /orvsys is on the install's drive);
    # the same icon in Add/Remove programs. Written here rather than through
    # CPACK_PACKAGE_EXECUTABLES, whose links name "$INSTDIR\.\varscope.exe".
    set(CPACK_NSIS_CREATE_ICONS_EXTRA "  CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\varscope.lnk' \
'$INSTDIR\\varscope.exe' '' '$INSTDIR\\varscope.exe' 0 SW_SHOWNORMAL '' \
'Live variables of the plant control system'")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete '$SMPROGRAMS\\$MUI_TEMP\\varscope.lnk'")
    set(CPACK_NSIS_INSTALLED_ICON_NAME varscope.exe)
  else()
    set(CPACK_NSIS_INSTALLED_ICON_NAME Uninstall.exe)
  endif()
endmacro()
