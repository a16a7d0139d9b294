cvpos_add_e2e(calibration demo calibration_demo.py TIMEOUT 240)
cvpos_add_e2e(calibration faults calibration_faults.py TIMEOUT 120)
cvpos_add_e2e(calibration run calibration_run.py TIMEOUT 480)
cvpos_add_e2e(calibration guide calibration_guide.py TIMEOUT 600)
