# scripts/check-layers: a table of fixture trees, then the repository.
find_program(TW_PYTHON3 python3)
if(TW_PYTHON3)
  add_test(NAME check_layers_test
    COMMAND ${TW_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.py)
  set_tests_properties(check_layers_test PROPERTIES TIMEOUT 120)
endif()
