add_executable(bench_cpu_floor cpu_floor.cpp)
target_link_libraries(bench_cpu_floor PRIVATE cvpos_camera cvpos_demo cvpos_tracking ${OpenCV_LIBS})
