cvpos_add_bench(calibration_steps SOURCES calibration_steps.cpp
                LIBS cvpos_ui cvpos_calibration_testscene)
target_include_directories(bench_calibration_steps PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
cvpos_add_bench(calibration_uncertainty SOURCES calibration_uncertainty.cpp
                LIBS cvpos_calibration_core cvpos_calibration_testscene)
target_include_directories(bench_calibration_uncertainty PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The long form of the uncertainty test: 20 calibrations, their spread against the prediction.
add_executable(calibration_subsets calibration_subsets.cpp)
target_link_libraries(calibration_subsets PRIVATE cvpos_calibration_core cvpos_calibration_testscene)
