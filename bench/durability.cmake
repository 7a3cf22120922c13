# Durability benchmarks: durable inserts and reopening against LevelDB and a raw log baseline
# on the Debian 64k corpus. The LevelDB comparison is left out quietly when it is not installed.
tessary_bench(durability_bench durability_bench.cc
  LIBS ostrune ZLIB::ZLIB nlohmann_json::nlohmann_json)

tessary_bench_compare(durability_bench LEVELDB HEADER leveldb/db.h LIBRARY leveldb)
