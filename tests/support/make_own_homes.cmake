# cmake -DROOT=DIR -DNAMES="name|name..." -P make_own_homes.cmake
# Empties DIR and makes, for each test name, the folders its environment points at. The
# runtime folder is the owner's alone (mode 0700), as Qt and the XDG rules ask.
if(NOT ROOT OR NOT ROOT MATCHES "/test-homes$")
  message(FATAL_ERROR "ROOT must be a build tree's test-homes folder, not \"${ROOT}\"")
endif()
if(EXISTS ${ROOT})
  # A test may have left a folder without write permission behind.
  execute_process(COMMAND chmod -R u+rwX ${ROOT})
  file(REMOVE_RECURSE ${ROOT})
endif()
string(REPLACE "|" ";" NAMES "${NAMES}")
foreach(name IN LISTS NAMES)
  set(base ${ROOT}/${name})
  file(MAKE_DIRECTORY ${base}/home ${base}/home/.config ${base}/home/.local/share
                      ${base}/home/.cache ${base}/home/.local/state ${base}/run ${base}/tmp)
  file(CHMOD ${base}/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
