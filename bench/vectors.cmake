# Vector benchmarks: distance kernels at dimension 384, and HNSW insertion and recall against
# hnswlib (header-only, compiled here with the same portable flags as our code). The hnswlib
# side is left out quietly when its headers are not installed.
tessary_bench(distance_bench distance_bench.cc LIBS ostrune)
tessary_bench(hnsw_bench hnsw_bench.cc LIBS ostrune)

find_path(TESSARY_HNSWLIB_INCLUDE_DIR hnswlib/hnswlib.h)
if(TESSARY_HNSWLIB_INCLUDE_DIR)
  foreach(target distance_bench hnsw_bench)
    target_include_directories(${target} SYSTEM PRIVATE ${TESSARY_HNSWLIB_INCLUDE_DIR})
    target_compile_definitions(${target} PRIVATE TESSARY_BENCH_HNSWLIB)
  endforeach()
endif()
