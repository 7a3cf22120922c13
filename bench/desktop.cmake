# Frame time of the workstation's views: scene recording plus painting into a 1040 x 740
# buffer, with and without the glyph cache, against clearing and copying the same buffer.
if(TARGET tessary-desktop-lib)
  tessary_bench(frame_bench frame_bench.cc LIBS tessary-desktop-lib)
endif()
