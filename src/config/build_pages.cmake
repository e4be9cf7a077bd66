# cmake -DNPM=… -DPAGES=<pages folder> -DOUT=<output folder> -P build_pages.cmake
# Installs the locked page dependencies when they are missing or older than the lock file, then
# builds the pages into OUT.
if(NOT EXISTS ${PAGES}/node_modules/.package-lock.json OR
   ${PAGES}/package-lock.json IS_NEWER_THAN ${PAGES}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PAGES}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PAGES}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT} --emptyOutDir --logLevel warn
                WORKING_DIRECTORY ${PAGES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the page build failed")
endif()
