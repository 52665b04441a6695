# Fails when a test program split into one test per function declares a function the tests do
# not run. Usage: cmake -DPROGRAM=path -DFUNCTIONS=a,b,c -P SplitFunctions.cmake
execute_process(COMMAND ${PROGRAM} -functions OUTPUT_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -functions failed: ${result}")
endif()
string(REGEX MATCHALL "[A-Za-z0-9_]+\\(\\)" declared "${out}")
string(REPLACE "()" "" declared "${declared}")
string(REPLACE "," ";" listed "${FUNCTIONS}")
list(SORT declared)
list(SORT listed)
if(NOT declared STREQUAL listed OR NOT declared)
  message(FATAL_ERROR "${PROGRAM} declares: ${declared}\nthe tests run: ${listed}")
endif()
