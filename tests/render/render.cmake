# Renderer tests: table-driven markup checks, every output validated by Pango.
tw_add_test(render_mrkdwn_test SOURCES render_mrkdwn_test.cpp LIBS PkgConfig::GTK2)
