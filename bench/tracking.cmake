# The same benchmark under glibc's allocator defaults and with TuneAllocatorForTracking().
cvpos_add_bench(tracking_tick SOURCES tracking_tick.cpp LIBS cvpos_tracking)
target_include_directories(bench_tracking_tick PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
cvpos_add_bench(tracking_tick_tuned SOURCES tracking_tick.cpp LIBS cvpos_tracking)
target_include_directories(bench_tracking_tick_tuned PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_tracking_tick_tuned PRIVATE CVPOS_TUNED_ALLOCATOR=1)
