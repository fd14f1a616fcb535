# Helpers shared by every folder.

# kesto_test(name SOURCES... LIBS... [NETNS] [XVFB] [QT]): one GoogleTest program registered with CTest.
# NETNS: every case runs in a network namespace of its own (tools/netns-exec),
# so cases that bind the same addresses and ports run side by side under
# ctest -j. XVFB: every case runs under a private X server of its own
# (tools/xvfb-exec). Either is the program's CROSSCOMPILING_EMULATOR, which
# gtest_discover_tests reads here and runs the listing and every case
# through; both scripts list the cases as they are.
# QT: a test of the settings program: it links Qt Widgets and Qt Test and the
# shared Qt test main (kesto_qt_test_main) in place of GoogleTest's, and runs
# with QT_QPA_PLATFORM=offscreen, which the programs it starts inherit.
set(KESTO_NETNS_EXEC ${CMAKE_CURRENT_LIST_DIR}/../tools/netns-exec)
function(kesto_test name)
  cmake_parse_arguments(KT "NETNS;XVFB;QT" "" "SOURCES;LIBS" ${ARGN})
  # Nothing of the machine's or the caller's set-up: the tests' own fonts and
  # one locale (cmake/test_environment.cpp).
  add_executable(${name} ${KT_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_environment.cpp)
  target_compile_definitions(${name} PRIVATE KESTO_TEST_FONTCONFIG="${KESTO_TEST_FONTCONFIG}")
  if(KT_QT)
    target_link_libraries(${name} PRIVATE ${KT_LIBS} kesto_qt_test_main Qt6::Widgets Qt6::Test GTest::gtest
      Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(KT_NETNS AND KT_XVFB)
    message(FATAL_ERROR "kesto_test(${name}): NETNS and XVFB do not combine")
  endif()
  if(KT_NETNS)
    get_filename_component(netns_exec "${KESTO_NETNS_EXEC}" ABSOLUTE)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${netns_exec}")
  endif()
  if(KT_XVFB)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/xvfb-exec)
  endif()
  set(environment "KESTO_STAGE=${KESTO_STAGE}")
  if(KT_QT)
    list(APPEND environment "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${environment}")
endfunction()

find_package(Threads REQUIRED)

# kesto_fuzz(name SOURCES ... [LIBS ...] [DEPENDS targets...] CORPUS folder)
# One libFuzzer target, built only in a KESTO_FUZZ tree (elsewhere the call
# does nothing): the program <build>/fuzz/<name>, its seed corpus CORPUS (a
# folder in the source tree, relative to the calling folder) and DEPENDS, the
# deliverables it loads by path. tools/run-fuzz runs every target for a bounded
# time; the target kesto_fuzzers builds them all. See docs/architecture.md,
# "Fuzzing".
function(kesto_fuzz name)
  if(NOT KESTO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(KF "" "CORPUS" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT KF_CORPUS)
    message(FATAL_ERROR "kesto_fuzz(${name}): a seed corpus (CORPUS) is needed")
  endif()
  get_filename_component(corpus "${KF_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  add_executable(${name} ${KF_SOURCES})
  target_link_libraries(${name} PRIVATE ${KF_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE KESTO_STAGE_DIR="${KESTO_STAGE}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(KF_DEPENDS)
    add_dependencies(${name} ${KF_DEPENDS})
  endif()
  if(NOT TARGET kesto_fuzzers)
    add_custom_target(kesto_fuzzers)
  endif()
  add_dependencies(kesto_fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY KESTO_FUZZ_LIST "${CMAKE_BINARY_DIR}/fuzz/${name} ${corpus}")
endfunction()

# Writes <build>/fuzz/targets.txt (one "program corpus" line per target) for
# tools/run-fuzz; called once at the end of the top folder.
function(kesto_fuzz_list)
  if(KESTO_FUZZ)
    get_property(list GLOBAL PROPERTY KESTO_FUZZ_LIST)
    string(REPLACE ";" "\n" lines "${list}")
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${lines}\n")
  endif()
endfunction()

# The file name a library the system names Windows-style is built as:
# "X.dll" -> "X.so", "X.ds" keeps its name, "X.exe" -> "X" (a program).
function(kesto_host_name out name)
  string(REGEX REPLACE "\\.[dD][lL][lL]$" ".so" mapped "${name}")
  string(REGEX REPLACE "\\.[eE][xX][eE]$" "" mapped "${mapped}")
  set(${out} "${mapped}" PARENT_SCOPE)
endfunction()

# The install tree (docs/architecture.md, "Run-time layout"): the stage tree's
# layout under <prefix>/lib/twain/kesto, where a TWAIN source manager finds the
# data source.
set(KESTO_INSTALL_DIR "lib/twain/kesto" CACHE STRING "install tree, relative to the install prefix")

# kesto_deliverable(target NAME "Scsi.dll" DEST "windows/twain_32/kesto_v2/scanctrl"
#                   SOURCES ... [LIBS ...] [FIXTURE] [PROGRAM])
# A shared library of the system, built into the stage tree at DEST under the
# name the system loads it by (mapped as above) and installed at the same
# place in the install tree (FIXTURE: a test's library, built but never
# installed; PROGRAM: a program, "X.exe" built as "X", in place of a library).
# It links the platform core, found through its run path: the
# tree's lib folder relative to $ORIGIN, and nothing else. The stage tree is
# laid out as the install tree, so the one run path serves both and is never
# rewritten at install (CMake pads a run path it rewrites with empty entries,
# which would mean the working folder).
function(kesto_deliverable target)
  cmake_parse_arguments(KD "FIXTURE;PROGRAM" "NAME;DEST" "SOURCES;LIBS" ${ARGN})
  kesto_host_name(file "${KD_NAME}")
  if(KD_PROGRAM)
    add_executable(${target} ${KD_SOURCES})
  else()
    add_library(${target} SHARED ${KD_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE w32core ${KD_LIBS})
  string(REGEX MATCHALL "[^/]+" parts "${KD_DEST}")
  set(up "")
  foreach(p IN LISTS parts)
    string(APPEND up "/..")
  endforeach()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME "${file}"
    LIBRARY_OUTPUT_DIRECTORY "${KESTO_STAGE}/${KD_DEST}"
    RUNTIME_OUTPUT_DIRECTORY "${KESTO_STAGE}/${KD_DEST}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN${up}/lib")
  if(NOT KD_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY KESTO_DELIVERABLES ${target})
    if(KD_PROGRAM)
      install(TARGETS ${target} RUNTIME DESTINATION "${KESTO_INSTALL_DIR}/${KD_DEST}")
    else()
      install(TARGETS ${target} LIBRARY DESTINATION "${KESTO_INSTALL_DIR}/${KD_DEST}")
    endif()
  endif()
endfunction()

# kesto_bare_library(target NAME "wnaspi32.dll" SOURCES ... [LIBS ...] [FIXTURE])
# A library the system loads by bare file name: built into the one folder such
# names resolve in, the stage tree's lib folder.
function(kesto_bare_library target)
  cmake_parse_arguments(KB "FIXTURE" "NAME" "SOURCES;LIBS" ${ARGN})
  set(fixture "")
  if(KB_FIXTURE)
    set(fixture FIXTURE)
  endif()
  kesto_deliverable(${target} NAME "${KB_NAME}" DEST "lib" SOURCES ${KB_SOURCES} LIBS ${KB_LIBS} ${fixture})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()

# kesto_string_library(target NAME "ERR_ENG.dll" DEST "windows/twain_32/kesto_v2/ui"
#                      TABLE file [IDS var] | SOURCES ... [FIXTURE])
# A resource library: a deliverable that holds only a string table for
# LoadStringA (platform/win32/include/win32/string_table.h tells the form).
# SOURCES: C or C++ sources that define the table themselves
# (KESTO_DEFINE_STRING_TABLE). TABLE: a text file, one string a line,
#   <id><blanks or a tab><text>
# with the id in decimal and the text the body of a C string literal (its
# escapes: \" \\ \r \n \t \xNN; the bytes are UTF-8); empty lines and lines
# starting with "#" are skipped. The ids must be unique; the source is made at
# configure time with the entries in ascending order of id. IDS: the variable
# that gets the table's ids, in ascending order.
function(kesto_string_library target)
  cmake_parse_arguments(KS "FIXTURE" "NAME;DEST;TABLE;IDS" "SOURCES" ${ARGN})
  set(fixture "")
  if(KS_FIXTURE)
    set(fixture FIXTURE)
  endif()
  set(sources ${KS_SOURCES})
  if(KS_TABLE)
    get_filename_component(table "${KS_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
    file(READ "${table}" content)
    # One list element per line: a ";" of a text travels as the unit separator
    # (which no table may hold) and becomes the octal escape \073.
    string(ASCII 31 us)
    string(FIND "${content}" "${us}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${table}: holds the control character 0x1F")
    endif()
    string(REPLACE ";" "${us}" content "${content}")
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(entries "")
    set(ids "")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      if(NOT line MATCHES "^([0-9]+)[ \t]+(.*)$")
        message(FATAL_ERROR "${table}:${number}: not \"<id> <text>\"")
      endif()
      set(id "${CMAKE_MATCH_1}")
      set(text "${CMAKE_MATCH_2}")
      string(LENGTH "${id}" width)
      if(width GREATER 10 OR id GREATER 4294967295)
        message(FATAL_ERROR "${table}:${number}: string id ${id} is above 4294967295")
      endif()
      math(EXPR id "${id}")  # no leading zeros, so the ids sort as numbers
      if(id IN_LIST ids)
        message(FATAL_ERROR "${table}:${number}: string ${id} is defined twice")
      endif()
      list(APPEND ids ${id})
      string(LENGTH "${id}" width)
      math(EXPR padding "10 - ${width}")
      string(REPEAT "0" ${padding} pad)
      list(APPEND entries "${pad}${id}    {${id}u, \"${text}\"},")
    endforeach()
    list(SORT entries)
    set(body "")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^[0-9]+    " "" entry "${entry}")
      string(REPLACE "${us}" "\\073" entry "${entry}")
      string(APPEND body "    ${entry}\n")
    endforeach()
    if(body STREQUAL "")
      message(FATAL_ERROR "${table}: no strings")
    endif()
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.c")
    file(CONFIGURE OUTPUT "${generated}" @ONLY CONTENT
"/* Made from @table@ by kesto_string_library. */
#include <win32/string_table.h>

static const KESTO_STRING_ENTRY kEntries[] = {
@body@};
KESTO_DEFINE_STRING_TABLE(kEntries)
")
    list(APPEND sources "${generated}")
    if(KS_IDS)
      list(SORT ids COMPARE NATURAL)
      set(${KS_IDS} ${ids} PARENT_SCOPE)
    endif()
  endif()
  if(NOT sources)
    message(FATAL_ERROR "kesto_string_library(${target}): TABLE or SOURCES is needed")
  endif()
  kesto_deliverable(${target} NAME "${KS_NAME}" DEST "${KS_DEST}" SOURCES ${sources} ${fixture})
endfunction()

# kesto_generated_outputs(out NAME "tools/gen-x" COMMAND <command...>
#                         DEPENDS <files...> [BUILD_DEPENDS <files...>] COMMENT "text")
# A generator that names its own outputs: COMMAND with --list prints them one
# a line at configure time (a generator that fails stops the configuration,
# with NAME and its errors), COMMAND makes them at build time. A change of
# any of DEPENDS configures the build again and runs the generator; a change
# of BUILD_DEPENDS (the generator's inputs that do not change its outputs'
# names) only runs the generator. The outputs go into <out>.
function(kesto_generated_outputs out)
  cmake_parse_arguments(KG "" "NAME;COMMENT" "COMMAND;DEPENDS;BUILD_DEPENDS" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KG_DEPENDS})
  execute_process(COMMAND ${KG_COMMAND} --list
    OUTPUT_VARIABLE outputs ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${KG_NAME}: ${errors}")
  endif()
  string(STRIP "${outputs}" outputs)
  string(REPLACE "\n" ";" outputs "${outputs}")
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${KG_COMMAND}
    DEPENDS ${KG_DEPENDS} ${KG_BUILD_DEPENDS}
    COMMENT "${KG_COMMENT}"
    VERBATIM)
  set(${out} ${outputs} PARENT_SCOPE)
endfunction()

# kesto_bound_library(<target> IMPORTED <imported target> DEFINE <macro>)
# An interface target for code that loads a library on first use
# (include/bound_library.h) instead of linking it: the imported target's
# headers, the dynamic loader, and <macro> defined as the library's soname
# (read from the file the imported target links), so the code asks the loader
# for the very library it was compiled against.
function(kesto_bound_library target)
  cmake_parse_arguments(KL "" "IMPORTED;DEFINE" "" ${ARGN})
  get_target_property(file ${KL_IMPORTED} IMPORTED_LOCATION)
  if(NOT file)
    get_target_property(file ${KL_IMPORTED} IMPORTED_LOCATION_RELEASE)
  endif()
  if(NOT file)
    get_target_property(file ${KL_IMPORTED} INTERFACE_LINK_LIBRARIES)
    list(FILTER file INCLUDE REGEX "\\.so")
    list(GET file 0 file)
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dump}")
  if(failed OR NOT found)
    message(FATAL_ERROR "kesto_bound_library: no soname in ${file}")
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${KL_IMPORTED},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} INTERFACE ${KL_DEFINE}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} INTERFACE records ${CMAKE_DL_LIBS})
endfunction()
