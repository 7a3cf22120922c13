# Durability benchmarks: durable inserts and reopening against LevelDB and a raw log baseline
# on the Debian 64k corpus. The LevelDB comparison is left out quietly when it is not installed.
tessary_bench(durability_bench durability_bench.cc
  LIBS ostrune ZLIB::ZLIB nlohmann_json::nlohmann_json)

find_path(TESSARY_LEVELDB_INCLUDE_DIR leveldb/db.h)
find_library(TESSARY_LEVELDB_LIBRARY leveldb)
if(TESSARY_LEVELDB_INCLUDE_DIR AND TESSARY_LEVELDB_LIBRARY)
  target_include_directories(durability_bench SYSTEM PRIVATE ${TESSARY_LEVELDB_INCLUDE_DIR})
  target_link_libraries(durability_bench PRIVATE ${TESSARY_LEVELDB_LIBRARY})
  target_compile_definitions(durability_bench PRIVATE TESSARY_BENCH_LEVELDB)
endif()
