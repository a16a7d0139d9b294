# The marker estimator's accuracy, detection rate and speed on rendered markers of known pose,
# printed as Markdown tables: build marker_accuracy and run build/bench/marker_accuracy.
add_executable(marker_accuracy marker_accuracy.cpp)
target_link_libraries(marker_accuracy PRIVATE cvpos_marker cvpos_marker_scene cvpos_demo)
