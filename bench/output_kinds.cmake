cvpos_add_bench(output_kinds SOURCES output_kinds.cpp LIBS cvpos_outputs)
target_include_directories(bench_output_kinds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
