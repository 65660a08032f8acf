# The conversation model: store, cache file, JSON scanning and merging.
tw_add_test(model_test SOURCES model_test.cpp)
tw_add_test(cache_test SOURCES cache_test.cpp)
tw_add_test(merge_test SOURCES merge_test.cpp)
if(TARGET fake_slack)
  add_dependencies(merge_test fake_slack)
endif()
