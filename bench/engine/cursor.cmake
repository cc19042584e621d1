tabshift_add_benchmark(engine_cursor_bench SOURCES CursorBench.cpp
  LIBRARIES engine_access)
