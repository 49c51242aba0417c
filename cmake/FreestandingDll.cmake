# add_freestanding_dll(<name> SOURCES <file>... DEF <file> IMAGE_BASE <hex>
#                      DESCRIPTION <text>)
#
# A DLL with no C runtime and no imports: the sources bring their own
# _DllMain@12, which is the loader's entry point.  The export table comes
# from the .def file alone, which also yields both import libraries:
# lib<name>.dll.a for MinGW (from the link) and <name>.lib for MSVC (from
# llvm-dlltool).  A version resource carries the project's version, and
# the install has a CMake package <name>::<name>.
find_program(LLVM_DLLTOOL llvm-dlltool REQUIRED)
include(CMakePackageConfigHelpers)

function(add_freestanding_dll name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;IMAGE_BASE;DESCRIPTION" "SOURCES")
  set(DLL_NAME ${name})
  set(DLL_DESCRIPTION ${arg_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${name}_version.rc @ONLY)

  add_library(${name} SHARED ${arg_SOURCES} ${arg_DEF} ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name} LINKER_LANGUAGE C)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:ASM>:-Wa,--fatal-warnings>)
  target_link_options(${name} PRIVATE
    -nostdlib
    -s
    LINKER:--entry=_DllMain@12
    LINKER:--disable-auto-image-base
    LINKER:--image-base=${arg_IMAGE_BASE}
    LINKER:--dynamicbase
    LINKER:--nxcompat
    LINKER:--no-seh
    LINKER:--no-insert-timestamp)
  target_include_directories(${name} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)

  set(msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${LLVM_DLLTOOL} -m i386 -d ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DEF} -D ${name}.dll -l ${msvc_lib}
    DEPENDS ${arg_DEF}
    COMMENT "Import library ${name}.lib for MSVC")
  add_custom_target(${name}_msvc_lib ALL DEPENDS ${msvc_lib})

  install(TARGETS ${name} RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES ${msvc_lib} DESTINATION lib)
  install(FILES ${name}.h DESTINATION include)

  set(pkg ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in ${pkg}-config.cmake @ONLY)
  write_basic_package_version_file(${pkg}-config-version.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${pkg}-config.cmake ${pkg}-config-version.cmake DESTINATION lib/cmake/${name})
endfunction()
