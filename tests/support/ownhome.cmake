# Every test runs with a home, settings, data, cache, runtime and temporary folder of its own
# under build/test-homes/<test name>/, made afresh by the setup test support/own_homes at the
# start of each ctest run. No test sees the home, settings, desktop or /tmp of the person
# who runs the suite, nor their X or Wayland display or session bus.
#
# Call folioshear_own_homes() at the end of each CMakeLists.txt that adds tests (after its
# set_tests_properties calls, since it appends to ENVIRONMENT). A test may still set any of
# these variables itself.

set(folioshear_own_homes_root ${PROJECT_BINARY_DIR}/test-homes)
set(folioshear_own_homes_script ${CMAKE_CURRENT_LIST_DIR}/make_own_homes.cmake)

function(folioshear_own_homes)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(base ${folioshear_own_homes_root}/${test})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      HOME=${base}/home
      XDG_CONFIG_HOME=${base}/home/.config
      XDG_DATA_HOME=${base}/home/.local/share
      XDG_CACHE_HOME=${base}/home/.cache
      XDG_STATE_HOME=${base}/home/.local/state
      XDG_RUNTIME_DIR=${base}/run
      TEMP=${base}/tmp
      TMPDIR=${base}/tmp)
    # Nothing reaches the desktop of the person at the keyboard: the real-window tests start
    # an X server of their own.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      DISPLAY=unset: WAYLAND_DISPLAY=unset: DBUS_SESSION_BUS_ADDRESS=unset:
      XAUTHORITY=unset:)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED folioshear_own_homes)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY folioshear_own_home_tests ${tests})
  set_property(DIRECTORY PROPERTY folioshear_own_homes_given TRUE)
endfunction()

# Run once every folder is read: adds the setup test for all tests, and stops the
# configuration when a folder's tests were left with the real home.
function(folioshear_own_homes_setup)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(tests DIRECTORY ${folder} PROPERTY TESTS)
    get_property(given DIRECTORY ${folder} PROPERTY folioshear_own_homes_given)
    if(tests AND NOT given)
      message(FATAL_ERROR "The tests of ${folder} would run in the real home folder: call "
                          "folioshear_own_homes() at the end of its CMakeLists.txt.")
    endif()
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
  endwhile()
  get_property(names GLOBAL PROPERTY folioshear_own_home_tests)
  list(JOIN names "|" names)
  add_test(NAME support/own_homes
           COMMAND ${CMAKE_COMMAND} -DROOT=${folioshear_own_homes_root} -DNAMES=${names}
                   -P ${folioshear_own_homes_script})
  set_tests_properties(support/own_homes PROPERTIES FIXTURES_SETUP folioshear_own_homes)
endfunction()
