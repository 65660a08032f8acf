# The roster, the picker and the watch list as a user meets them, against
# the big workspace of the loopback fake (many list pages, archived and
# non-member channels, deactivated people).
tw_add_test(flow_roster_test SOURCES roster_test.cpp)
if(TARGET fake_slack)
  add_dependencies(flow_roster_test fake_slack)
endif()
