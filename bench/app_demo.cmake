cvpos_add_bench(app_demo SOURCES app_demo.cpp LIBS cvpos_util cvpos_demo)
target_include_directories(bench_app_demo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
