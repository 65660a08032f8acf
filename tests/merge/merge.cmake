# Merging answers into the model, name and quote resolution, the quote
# cache: substitute answers, then the real transport against the loopback
# fake workspace.
tw_add_test(merge_test SOURCES merge_test.cpp)
tw_add_test(quote_cache_test SOURCES quote_cache_test.cpp)
if(TARGET fake_slack)
  add_dependencies(merge_test fake_slack)
endif()
