# Threads kept and read without the network: the thread view against the
# loopback fake workspace, with a real data directory and restarts.
tw_add_test(flow_thread_keep_test SOURCES thread_keep_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_thread_keep_test fake_slack)
endif()
