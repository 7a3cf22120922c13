# The workstation: frame time of each view (scene recording plus painting into a 1040 x 740
# buffer, with and without the glyph cache, against clearing and copying the same buffer),
# and the time from start to the first presented frame.
if(TARGET tessary-desktop-lib)
  tessary_bench(frame_bench frame_bench.cc LIBS tessary-desktop-lib)
endif()
find_package(X11)
if(TARGET tessary-desktop-model AND X11_FOUND)
  tessary_bench(desktop_startup_bench desktop_startup_bench.cc
    LIBS tessary-desktop-model ZLIB::ZLIB X11::X11)
  # The ingest-to-search delay runs the real `tessary ingest` beside the model.
  if(TARGET tessary)
    target_compile_definitions(desktop_startup_bench PRIVATE
      TESSARY_CLI="$<TARGET_FILE:tessary>")
  else()
    target_compile_definitions(desktop_startup_bench PRIVATE TESSARY_CLI="")
  endif()
endif()
