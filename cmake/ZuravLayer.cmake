# zurav_add_layer(<name> [DEPS <targets>...] [SOURCES <files>...])
#
# Builds the static archive zurav_<name> (alias zurav::<name>) from every .cpp in the current
# source directory plus any extra SOURCES (generated files). The include root is src/, so units
# are included with their layer folder: #include "framework/FastCodec.h".
#
# The extra SOURCES, the generated units (a hundred small ones a layer, each compiled with the
# same headers), are compiled in batches of 16 (a unity build): in a fifth of the time. Not in a
# Release build, the one that is installed and benchmarked: in a unit that large the compiler
# stops inlining the codec's primitives into the messages' read and write (market data decoded
# about 3 % slower). The hand-written units are compiled each on its own, so that a change to one
# recompiles only it.
function(zurav_add_layer name)
    cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(zurav_${name} STATIC ${_sources} ${_headers} ${ARG_SOURCES})
    if(ARG_SOURCES MATCHES "\\.cpp(;|$)" AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
        set_target_properties(zurav_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
        set_source_files_properties(${_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    add_library(zurav::${name} ALIAS zurav_${name})
    target_include_directories(zurav_${name} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
        $<INSTALL_INTERFACE:include/zurav>)
    target_link_libraries(zurav_${name} PUBLIC ${ARG_DEPS} PRIVATE zurav_options)
    target_compile_options(zurav_${name} PUBLIC ${ZURAV_USAGE_COMPILE_OPTIONS})
    set_property(GLOBAL APPEND PROPERTY ZURAV_LAYERS zurav_${name})
endfunction()

# zurav_test_timeout(<var> [WHOLE]): the time-out, in seconds, of one ctest test of this build
# (WHOLE: a test executable that ctest runs whole), into <var>. A test that hangs (a wait that
# never ends, after a fault) then fails as a Timeout and ctest goes on with the others, instead
# of holding CI until it is killed. CI runs on 2 cores beside other jobs, where a false time-out
# fails the run, so each value is far above the longest durations measured, with 4 tests at once
# as the presets run them, on 8 shared cores (load 5 to 14) and on 2 cores kept busy (load 20+):
#   a test case, release:                 5 s and 27 s (ForkedChildThreads.NoChildHangs...): 300 s
#   a test case under ThreadSanitizer:    40 s and 250 s (LogManagerThreads.Stress...):     1500 s
#   a test executable run whole (debug, AddressSanitizer): client_tests, the longest, 23 s on
#   idle cores and 158 s on 2 busy ones:                                                     1500 s
# The tests' own deadlines (a minute at most, as backstops against a hang) end well before.
# ZURAV_TEST_TIMEOUT, when not empty, is the time-out of every test instead.
set(ZURAV_TEST_TIMEOUT "" CACHE STRING
    "Seconds after which ctest ends a test as a Timeout; empty: the build's own")
function(zurav_test_timeout out)
    cmake_parse_arguments(ARG "WHOLE" "" "" ${ARGN})
    if(ZURAV_TEST_TIMEOUT)
        set(${out} ${ZURAV_TEST_TIMEOUT} PARENT_SCOPE)
    elseif(ARG_WHOLE OR ZURAV_SANITIZE)
        set(${out} 1500 PARENT_SCOPE)
    else()
        set(${out} 300 PARENT_SCOPE)
    endif()
endfunction()

# _zurav_test_executable(<exe> <layer> LIBS <targets>... SOURCES <files>...): one GoogleTest
# executable whose tests ctest discovers (or, with ZURAV_TEST_EACH_CASE off, that ctest runs
# whole), labelled with their layer.
#
# Threaded tests also run under ThreadSanitizer: every test of the client layer, since each
# drives a session (its loop and notification pipe, its sockets, the test server's thread)
# whatever its suite is called; in the other layers, the suites whose name ends in "Threads",
# the ones that start threads of their own. An executable that holds threaded tests joins the
# target zurav_threaded_tests, which the tsan build preset builds instead of everything. In a
# ThreadSanitizer build ctest knows only the threaded tests, labelled "tsan" instead of their
# layer (discovered tests take a single label): the tsan test preset selects that label, so no
# other test registered there (the generator's) runs in its step.
function(_zurav_test_executable exe layer)
    cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
    add_executable(${exe} ${ARG_SOURCES})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} zurav_test_support zurav_options
                          GTest::gtest_main GTest::gmock)
    _zurav_test_code(${exe})
    # For tools/check-tsan-tests: every test executable, with its layer, file and sources.
    list(JOIN ARG_SOURCES "," _sources)
    set_property(GLOBAL APPEND PROPERTY ZURAV_TEST_EXECUTABLES
                 "${exe}|${layer}|$<TARGET_FILE:${exe}>|${_sources}")

    # The GoogleTest filter of the executable's threaded tests; empty when it has none.
    set(_threaded "")
    if(layer STREQUAL "client")
        set(_threaded "*")
    else()
        foreach(_src IN LISTS ARG_SOURCES)
            file(READ "${_src}" _text)
            if(_text MATCHES "TEST(_F|_P)?\\([ \t\r\n]*[A-Za-z0-9_]*Threads[ \t\r\n]*,")
                set(_threaded "*Threads.*:*Threads/*")
                break()
            endif()
        endforeach()
    endif()
    set(_label "${layer}")
    set(_discover "")  # what is passed to gtest_discover_tests
    set(_run "")       # and to the executable run whole
    if(_threaded)
        set_property(GLOBAL APPEND PROPERTY ZURAV_THREADED_TESTS ${exe})
    endif()
    if(ZURAV_SANITIZE MATCHES "thread")
        if(NOT _threaded)
            # A suite added to one of these files later must bring its executable into the
            # threaded build: the ThreadSanitizer build configures again when they change.
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES})
            return()
        endif()
        set(_label tsan)
        set(_discover TEST_FILTER "${_threaded}")
        set(_run "--gtest_filter=${_threaded}")
    endif()
    if(ZURAV_TEST_EACH_CASE)
        zurav_test_timeout(_timeout)
        gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 ${_discover}
                             PROPERTIES LABELS "${_label}" TIMEOUT ${_timeout})
    else()
        zurav_test_timeout(_timeout WHOLE)
        add_test(NAME ${exe} COMMAND ${exe} ${_run})
        set_tests_properties(${exe} PROPERTIES LABELS "${_label}" TIMEOUT ${_timeout})
    endif()
endfunction()

# _zurav_test_code(<target>): what the test code of a target is compiled with. In a release build
# the library keeps its optimisation, but the tests' own code is compiled with -O1: at -O3 the
# typed tests over every generated message take minutes each to compile and gain nothing.
function(_zurav_test_code target)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        target_compile_options(${target} PRIVATE -O1)
    endif()
endfunction()

# _zurav_unoptimised_tests(<files>...): test files of the current directory that a release build
# compiles with -O0. For the typed tests over every generated class, -O1 still doubles a
# compilation of about half a minute (the longest of the build) and the tests run no slower.
function(_zurav_unoptimised_tests)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O0)
    endif()
endfunction()

# zurav_add_tests(<layer> LIBS <targets>...)
#
# tests/<layer>/*Test.cpp form one executable per layer (<layer>_tests), linking only that
# layer. Each tests/<layer>/standalone/*Test.cpp gets an executable of its own: those tests change
# process-wide state (TZ, start-up counters) and must not share a process with others.
function(zurav_add_tests layer)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
    file(GLOB _support CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/support/${layer}/*.cpp")
    set(_libs ${ARG_LIBS})
    if(_support)
        # Compiled once for all the layer's executables, not once each.
        add_library(${layer}_test_support STATIC ${_support})
        target_link_libraries(${layer}_test_support PUBLIC ${ARG_LIBS} zurav_test_support
                              PRIVATE zurav_options)
        _zurav_test_code(${layer}_test_support)
        list(APPEND _libs ${layer}_test_support)
    endif()
    if(_tests)
        _zurav_test_executable(${layer}_tests ${layer} LIBS ${_libs} SOURCES ${_tests})
    endif()
    file(GLOB _standalone CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/standalone/*Test.cpp")
    foreach(_src IN LISTS _standalone)
        get_filename_component(_stem "${_src}" NAME_WE)
        _zurav_test_executable(${layer}_${_stem} ${layer} LIBS ${_libs} SOURCES ${_src})
    endforeach()
endfunction()
