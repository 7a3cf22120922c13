# Search benchmarks: the tokenizer's throughput, and the idea index against Xapian's in-memory
# backend and SQLite FTS5 on the Debian corpora. Either comparison is left out quietly when its
# library is not installed.
tessary_bench(tokenizer_bench tokenizer_bench.cc
  LIBS tessary-query tessary-ffi ZLIB::ZLIB nlohmann_json::nlohmann_json)

tessary_bench(search_bench search_bench.cc
  LIBS tessary-query ZLIB::ZLIB nlohmann_json::nlohmann_json)

tessary_bench_compare(search_bench XAPIAN HEADER xapian.h LIBRARY xapian)
tessary_bench_compare(search_bench SQLITE HEADER sqlite3.h LIBRARY sqlite3)

# A store searched as a user meets it: the kept file against a fresh build, and whole
# `tessary search` processes against the sqlite3 command on an on-disk FTS5 table.
if(TESSARY_SQLITE_FOUND AND TARGET tessary)
  tessary_bench(store_search_bench store_search_bench.cc
    LIBS tessary-search tessary-import ZLIB::ZLIB nlohmann_json::nlohmann_json)
  tessary_bench_compare(store_search_bench SQLITE HEADER sqlite3.h LIBRARY sqlite3)
  target_compile_definitions(store_search_bench PRIVATE TESSARY_CLI="$<TARGET_FILE:tessary>")
  add_dependencies(store_search_bench tessary)
endif()

# What phrases and filters cost against plain words over a store, `tessary search` with a
# phrase against sqlite3 FTS5, and the kept file's size with and without positions.
if(TESSARY_SQLITE_FOUND AND TARGET tessary)
  tessary_bench(query_syntax_bench query_syntax_bench.cc
    LIBS tessary-search ZLIB::ZLIB nlohmann_json::nlohmann_json)
  tessary_bench_compare(query_syntax_bench SQLITE HEADER sqlite3.h LIBRARY sqlite3)
  target_compile_definitions(query_syntax_bench PRIVATE TESSARY_CLI="$<TARGET_FILE:tessary>")
  add_dependencies(query_syntax_bench tessary)
endif()
