cvpos_add_bench(app_display SOURCES app_display.cpp LIBS cvpos_ui)
target_include_directories(bench_app_display PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
