# Common settings for every target of the project.
set(GRANOLUX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual)

if(GRANOLUX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(GRANOLUX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(GRANOLUX_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer in every library the fuzz targets link, without its main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT GRANOLUX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "GRANOLUX_SANITIZE must be empty, address, thread or fuzzer")
endif()

function(granolux_defaults target)
  target_compile_options(${target} PRIVATE ${GRANOLUX_WARNINGS})
  if(GRANOLUX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# granolux_library(NAME <name> SOURCES ... LINK ...)
function(granolux_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  granolux_defaults(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# granolux_test(NAME <name> SOURCES ... LINK ... [LABELS ...] [TIMEOUT s])
# Qt Test executable under CTest, headless.
function(granolux_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(GRANOLUX_SANITIZE STREQUAL "thread")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/QtSanitizerNoise.cpp)
  endif()
  # Recorded so tests/CMakeLists.txt can tell a test file that nothing builds.
  foreach(_s IN LISTS ARG_SOURCES)
    get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY GRANOLUX_TEST_SOURCES ${_abs})
  endforeach()
  granolux_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LINK})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GRANOLUX_SOURCE_DIR=${PROJECT_SOURCE_DIR};GRANOLUX_BINARY_DIR=${PROJECT_BINARY_DIR}"
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}")
endfunction()

# What is installed from the build (programs, generated pages) is listed, so that an install
# checks up front that all of it was built (see the top CMakeLists.txt).
# granolux_install_program(<target>): into bin/.
function(granolux_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY GRANOLUX_INSTALLED_OUTPUTS "$<TARGET_FILE:${target}>")
  set_property(GLOBAL APPEND PROPERTY GRANOLUX_INSTALLED_TARGETS ${target})
endfunction()

# granolux_install_built_files(FILES <generated file>... DESTINATION <dir>); the target that
# makes them goes into the global property GRANOLUX_INSTALLED_TARGETS.
function(granolux_install_built_files)
  cmake_parse_arguments(ARG "" "DESTINATION" "FILES" ${ARGN})
  install(FILES ${ARG_FILES} DESTINATION ${ARG_DESTINATION})
  set_property(GLOBAL APPEND PROPERTY GRANOLUX_INSTALLED_OUTPUTS ${ARG_FILES})
endfunction()
