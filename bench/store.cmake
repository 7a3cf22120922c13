# Knowledge store: durable ingest, reopen and full reads of the Debian ideas corpus, against
# SQLite holding the same rows under the same guarantee (skipped quietly without SQLite).
tessary_bench(store_bench store_bench.cc LIBS tessary::import ZLIB::ZLIB)
tessary_bench_compare(store_bench SQLITE HEADER sqlite3.h LIBRARY sqlite3)

# One idea with many entities: linear in their number.
tessary_bench(entity_fanout_bench entity_fanout_bench.cc LIBS tessary::store)

# Bibliography import against JSON Lines ingest of as many records (generated; no corpus).
tessary_bench(import_bench import_bench.cc LIBS tessary::import nlohmann_json::nlohmann_json)

# `tessary ingest` as a process against appending the same records as raw log frames.
tessary_bench(ingest_bench ingest_bench.cc LIBS ostrune)
target_compile_definitions(ingest_bench PRIVATE TESSARY_TOOL="$<TARGET_FILE:tessary>")
add_dependencies(ingest_bench tessary)
