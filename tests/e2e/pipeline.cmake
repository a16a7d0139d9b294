cvpos_add_e2e(pipeline live pipeline_live.py TIMEOUT 120)
