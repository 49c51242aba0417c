# add_freestanding_dll(<name> SOURCES <file>... DEF <file> IMAGE_BASE <hex>)
#
# A DLL with no C runtime and no imports: the sources bring their own
# _DllMain@12, which is the loader's entry point.  The export table comes
# from the .def file alone.
function(add_freestanding_dll name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;IMAGE_BASE" "SOURCES")
  add_library(${name} SHARED ${arg_SOURCES} ${arg_DEF})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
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
endfunction()
