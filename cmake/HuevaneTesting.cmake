include(GoogleTest)
# huevane_add_test(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [RESOURCE_LOCK r] [NO_DISCOVER])
# Builds one GoogleTest binary linked with the shared test main, which gives every test
# process a fresh XDG_DATA_HOME. Each test case runs in its own process under ctest, so
# once-per-process state (the logger, the configuration path) never leaks between cases.
# Label "tsan" also builds the binary in the ThreadSanitizer configuration; label "gl"
# marks tests that need an EGL context (headless, llvmpipe). RESOURCE_LOCK names something
# outside the test's own folders that its cases use (the build tree, which the person's
# scripts build in): ctest runs no two tests holding the same name at once.
function(huevane_add_test)
  cmake_parse_arguments(T "NO_DISCOVER" "NAME;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  # In the ThreadSanitizer configuration only "tsan" binaries are built and run; the others
  # still exist as targets (outside "all") so that folders may set properties on them.
  if(HUEVANE_TSAN AND NOT "tsan" IN_LIST T_LABELS)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE huevane_test_main ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(huevane_tsan_tests ${T_NAME})
  endif()
  target_link_libraries(${T_NAME} PRIVATE huevane_test_main ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  # Tests that need a special environment (a Mesa version override, say) run as one
  # process: ENV lists are not carried reliably through test discovery.
  if(T_NO_DISCOVER OR T_ENV)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    if(T_RESOURCE_LOCK)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    if(T_ENV)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
  else()
    # Discovery flattens a list of labels into separate property words, which keeps only the
    # first. In the ThreadSanitizer configuration the one label that matters is "tsan".
    set(discover_label "${T_LABELS}")
    if(HUEVANE_TSAN)
      set(discover_label tsan)
    endif()
    if(discover_label)
      list(GET discover_label 0 discover_label)
    endif()
    set(lock)
    if(T_RESOURCE_LOCK)
      set(lock RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${discover_label}" ${lock})
  endif()
endfunction()

# huevane_runs_the_plugin(TARGET): the test runs huevane-host with the HuevanePS plug-in. Both
# are built first, and their paths and the example actions' folder are compiled in
# (HUEVANE_HOST_EXE, HUEVANE_PS_PLUGIN, HUEVANE_EXAMPLES_DIR). Nothing for a test not defined in
# this configuration.
function(huevane_runs_the_plugin target)
  if(NOT TARGET ${target})
    return()
  endif()
  add_dependencies(${target} HuevanePS huevane-host)
  target_compile_definitions(${target} PRIVATE
    HUEVANE_HOST_EXE="$<TARGET_FILE:huevane-host>"
    HUEVANE_PS_PLUGIN="$<TARGET_FILE:HuevanePS>"
    HUEVANE_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endfunction()

# huevane_add_fuzz(NAME fuzz_x SOURCES ... LIBS ...): a libFuzzer target, built only in the
# HUEVANE_FUZZ (clang) configuration. The test command runs each for a bounded time with the
# seeds in fuzz/corpus/<x>/ when that folder exists.
function(huevane_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT HUEVANE_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(huevane_fuzz_targets ${F_NAME})
endfunction()
