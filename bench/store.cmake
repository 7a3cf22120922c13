# Knowledge store: durable ingest, reopen and full reads of the Debian ideas corpus, against
# SQLite holding the same rows under the same guarantee (skipped quietly without SQLite).
find_path(TESSARY_SQLITE3_INCLUDE_DIR sqlite3.h)
find_library(TESSARY_SQLITE3_LIBRARY sqlite3)
if(TESSARY_SQLITE3_INCLUDE_DIR AND TESSARY_SQLITE3_LIBRARY)
  tessary_bench(store_bench store_bench.cc
    LIBS tessary::store ZLIB::ZLIB ${TESSARY_SQLITE3_LIBRARY})
  target_include_directories(store_bench PRIVATE ${TESSARY_SQLITE3_INCLUDE_DIR})
  target_compile_definitions(store_bench PRIVATE TESSARY_BENCH_SQLITE=1)
else()
  tessary_bench(store_bench store_bench.cc LIBS tessary::store ZLIB::ZLIB)
endif()

# One idea with many entities: linear in their number.
tessary_bench(entity_fanout_bench entity_fanout_bench.cc LIBS tessary::store)

# Bibliography import against JSON Lines ingest of as many records (generated; no corpus).
tessary_bench(import_bench import_bench.cc LIBS tessary::store nlohmann_json::nlohmann_json)
