# Build-time embedding of files into the program, through tools/embed.cpp:
#   text   the bytes as they are
#   script a host script, with the channel's names (src/host/channel/names.hpp)
#          in place of its @name@ placeholders
#   brotli the bytes compressed with Brotli
#   rgba   PNGs decoded into raw 8-bit RGBA pixels, one after another, with
#          their widths and heights (SYMBOL_dimensions, SYMBOL_count)
add_executable(koriv_embed tools/embed.cpp)
target_include_directories(koriv_embed PRIVATE src)
target_link_libraries(koriv_embed PRIVATE PkgConfig::BROTLI PkgConfig::PIXBUF)
# The tool runs during the build; it needs no sanitizer of its own.
target_compile_options(koriv_embed PRIVATE -fno-sanitize=all)
target_link_options(koriv_embed PRIVATE -fno-sanitize=all)

function(koriv_embed out_var)
  cmake_parse_arguments(ARG "" "MODE;SYMBOL" "INPUT" ${ARGN})
  set(output "${CMAKE_BINARY_DIR}/embedded/${ARG_SYMBOL}.cpp")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/embedded")
  list(TRANSFORM ARG_INPUT PREPEND "${CMAKE_SOURCE_DIR}/" OUTPUT_VARIABLE inputs)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND koriv_embed ${ARG_MODE} ${ARG_SYMBOL} ${inputs} "${output}"
    DEPENDS koriv_embed ${inputs}
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()
