# The loop: the worker, its queues and pipe, the timers; the worker's calls
# go to the loopback fake workspace.
tw_add_test(loop_test SOURCES loop_test.cpp)
if(TARGET fake_slack)
  add_dependencies(loop_test fake_slack)
endif()
