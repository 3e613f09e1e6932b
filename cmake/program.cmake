# A set of build-time settings is one small translation unit; programs and
# tests built with other settings differ from the shipped build only in it.
# Limits, in whole seconds, that test builds shorten so as not to wait them out:
# ANSWER_LIMIT (default 30): how long a server may leave the window's page
# unanswered before the window shows that it cannot be reached.
# SPEECH_WAIT_LIMIT (default 4): how long the speech commands wait for `which`
# or for the speech client's cancel before they end it.
function(koriv_add_settings name)
  # PARSE_ARGV keeps a ";" inside a value (legal in an address) as it is.
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PANEL_URL;SERVICE_DOMAIN;APP_HOST;ANSWER_LIMIT;SPEECH_WAIT_LIMIT" "")
  foreach(limit "ANSWER_LIMIT|30" "SPEECH_WAIT_LIMIT|4")
    string(REPLACE "|" ";" limit "${limit}")
    list(GET limit 0 key)
    list(GET limit 1 shipped)
    if(NOT DEFINED ARG_${key})
      set(ARG_${key} ${shipped})
    endif()
    if(NOT ARG_${key} MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${key} \"${ARG_${key}}\" must be a whole number of seconds")
    endif()
    string(TOLOWER "${key}" lower)
    set(KORIV_SETTINGS_${lower} "${ARG_${key}}")
  endforeach()
  # The access list, the bridge script and the browser all see host names in
  # lower case; a domain written otherwise would be trusted by one and not the other.
  foreach(setting SERVICE_DOMAIN APP_HOST)
    if(NOT ARG_${setting} MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$")
      message(FATAL_ERROR "KORIV_${setting} \"${ARG_${setting}}\" must be a host name in lower-case ASCII letters, digits, hyphens and dots")
    endif()
  endforeach()
  set(dir "${CMAKE_BINARY_DIR}/settings/${name}")
  # What configure_file writes in place of @KORIV_SERVICE_DOMAIN@ and @KORIV_APP_HOST@.
  set(KORIV_SERVICE_DOMAIN "${ARG_SERVICE_DOMAIN}")
  set(KORIV_APP_HOST "${ARG_APP_HOST}")

  # The bridge script and the configuration carry the domains as text.
  foreach(file scripts/bridge.js config/app.json config/permissions.json config/capability.json)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${file}")
    get_filename_component(base "${file}" NAME)
    configure_file("${CMAKE_SOURCE_DIR}/${file}" "${dir}/${base}" @ONLY)
  endforeach()

  foreach(key panel_url service_domain app_host)
    string(TOUPPER "${key}" upper)
    string(HEX "${ARG_${upper}}" hex)
    koriv_cxx_literal(KORIV_SETTINGS_${key} "${hex}")
  endforeach()
  foreach(base bridge.js app.json permissions.json capability.json)
    file(READ "${dir}/${base}" hex HEX)
    string(REPLACE "." "_" key "${base}")
    koriv_cxx_literal(KORIV_SETTINGS_${key} "${hex}")
  endforeach()
  configure_file("${CMAKE_SOURCE_DIR}/src/settings.cpp.in" "${dir}/settings.cpp" @ONLY)

  add_library(koriv_settings_${name} STATIC "${dir}/settings.cpp")
  target_include_directories(koriv_settings_${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  set_target_properties(koriv_settings_${name} PROPERTIES KORIV_BRIDGE_SCRIPT "${dir}/bridge.js")
endfunction()

# Bytes (given in hexadecimal) as a C++ string literal of escapes, exact to
# the byte, in lines of 32 bytes.
function(koriv_cxx_literal out_var hex)
  string(LENGTH "${hex}" length)
  set(literal "")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${hex}" ${offset} 64 piece)
    string(REGEX REPLACE "(..)" "\\\\x\\1" piece "${piece}")
    string(APPEND literal "\n    \"${piece}\"")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(literal STREQUAL "")
    set(literal "\"\"")
  endif()
  set(${out_var} "${literal}" PARENT_SCOPE)
endfunction()

# A program: the shared objects, the entry point and one set of settings.
function(koriv_add_program name)
  cmake_parse_arguments(ARG "" "SETTINGS;OUTPUT_DIRECTORY" "" ${ARGN})
  add_executable(${name} $<TARGET_OBJECTS:koriv_main>)
  # The library of names to search first, before every other one, although
  # the program takes no symbol from it.
  if(TARGET koriv-lookup-first)
    target_link_libraries(${name} PRIVATE "-Wl,--push-state,--no-as-needed" koriv-lookup-first
                          "-Wl,--pop-state")
  endif()
  target_link_libraries(${name} PRIVATE koriv_settings_${ARG_SETTINGS} koriv_core)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  else()
    set(ARG_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # The program finds the host's web-process extension in a folder beside it.
  if(TARGET koriv-host-extension)
    add_dependencies(${name} koriv-host-extension)
    if(NOT ARG_OUTPUT_DIRECTORY STREQUAL CMAKE_BINARY_DIR)
      file(MAKE_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
      file(CREATE_LINK "${CMAKE_BINARY_DIR}/${KORIV_WEB_EXTENSIONS_FOLDER}"
           "${ARG_OUTPUT_DIRECTORY}/${KORIV_WEB_EXTENSIONS_FOLDER}" SYMBOLIC)
    endif()
  endif()
endfunction()
