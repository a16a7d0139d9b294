cvpos_add_bench(calibration_steps SOURCES calibration_steps.cpp
                LIBS cvpos_ui cvpos_calibration_testscene)
target_include_directories(bench_calibration_steps PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
