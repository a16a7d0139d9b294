# Unattended use: headless runs as a service makes them (no X server at all), and the settings
# file kept between runs of the window.
function(cvpos_add_headless_e2e name script timeout)
  add_test(NAME unattended/e2e_${name}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script} $<TARGET_FILE:cvpos>)
  # The machine's share for timing-sensitive runs is the same lock the windowed tests take.
  set_tests_properties(unattended/e2e_${name} PROPERTIES TIMEOUT ${timeout}
                       RESOURCE_LOCK xserver_cpu LABELS e2e)
endfunction()

cvpos_add_headless_e2e(telegram unattended_telegram.py 120)
cvpos_add_headless_e2e(replay unattended_replay.py 120)
cvpos_add_headless_e2e(faults unattended_faults.py 120)
cvpos_add_e2e(unattended settings unattended_settings.py TIMEOUT 180)
cvpos_add_headless_e2e(options unattended_options.py 90)
