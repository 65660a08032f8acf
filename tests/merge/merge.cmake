# Merging answers into the model, name and quote resolution, the quote
# cache: substitute answers, then the real transport against the loopback
# fake workspace.
tw_add_test(merge_test SOURCES merge_test.cpp)
tw_add_test(quote_cache_test SOURCES quote_cache_test.cpp)
# What one message object shows (Block Kit, hidden records, names, long
# bodies), every output validated by Pango.
tw_add_test(shape_test SOURCES shape_test.cpp LIBS PkgConfig::GTK2)
if(TARGET fake_slack)
  add_dependencies(merge_test fake_slack)
endif()
# Message objects recorded from public sources, replayed from the shared
# folder beside the repository when it is there (the test skips itself
# otherwise; TIDEWICK_SHARED_DIR names another folder).
tw_add_test(realworld_test SOURCES realworld_test.cpp LIBS PkgConfig::GTK2)
target_compile_definitions(realworld_test PRIVATE TW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(TARGET fake_slack)
  add_dependencies(realworld_test fake_slack)
endif()
