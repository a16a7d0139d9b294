cvpos_add_bench(session_cycle SOURCES session_cycle.cpp LIBS cvpos_session cvpos_demo)
