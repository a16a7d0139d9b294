cvpos_add_bench(output_link SOURCES output_link.cpp LIBS cvpos_output)
target_include_directories(bench_output_link PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
cvpos_add_bench(output_print SOURCES output_print.cpp LIBS cvpos_util cvpos_demo)
target_include_directories(bench_output_print PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
