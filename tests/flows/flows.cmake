# The flows and the refresh pass without a display: a recording view in
# place of the screens, the real transport against the loopback fake
# workspace (flow_test), and what the flows keep on disk (save_test).
tw_add_test(flow_test SOURCES flow_test.cpp)
tw_add_test(flow_save_test SOURCES save_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_test fake_slack)
endif()
# The thread and search views, kept outside the model, the same way.
tw_add_test(flow_views_test SOURCES views_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_views_test fake_slack)
endif()
tw_add_test(kill_save_test SOURCES kill_save_test.cpp)
tw_add_test(text_size_flow_test SOURCES text_size_test.cpp)
if(TARGET fake_slack)
  add_dependencies(text_size_flow_test fake_slack)
endif()
tw_add_test(history_test SOURCES history_test.cpp)
if(TARGET fake_slack)
  add_dependencies(history_test fake_slack)
endif()
# The flows with the loop's worker running (a test driver pumps the loop),
# against the loopback fake workspace holding chosen answers.
tw_add_test(flow_async_test SOURCES async_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_async_test fake_slack)
endif()
# Unread first: the unreads scan and screen against the big workspace.
tw_add_test(flow_unreads_test SOURCES unreads_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_unreads_test fake_slack)
endif()
# The compose draft kept across restarts.
tw_add_test(flow_compose_test SOURCES compose_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_compose_test fake_slack)
endif()
# What a refresh pass asks of the panel: the real screens on a private Xvfb,
# the loop's worker and the loopback fake workspace.
tw_add_test(flow_repaint_test SOURCES repaint_test.cpp LABELS display)
if(TARGET fake_slack)
  add_dependencies(flow_repaint_test fake_slack)
endif()
