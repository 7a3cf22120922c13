# Vector benchmarks: distance kernels at dimension 384, and HNSW insertion and recall against
# hnswlib (header-only, compiled here with the same portable flags as our code). The hnswlib
# side is left out quietly when its headers are not installed.
tessary_bench(distance_bench distance_bench.cc LIBS ostrune)
tessary_bench(hnsw_bench hnsw_bench.cc LIBS ostrune)

foreach(target distance_bench hnsw_bench)
  tessary_bench_compare(${target} HNSWLIB HEADER hnswlib/hnswlib.h)
endforeach()
