# The refresh schedule: pure logic, a table of histories.
tw_add_test(schedule_test SOURCES schedule_test.cpp)
